#pragma once
// Proxy auto-configuration: the script named by the desktop (or by "auto_proxy") is
// fetched with libcurl and its FindProxyForURL run by libpacparser, all within one
// bound (120 s unless a test shortens it).
//
// libpacparser's engine keeps process-wide state and cannot be interrupted, so the
// script runs in a program of its own ("halvorne-proxy-script", ProxyScriptProgram.h),
// started for each evaluation and killed at the deadline. Nothing of the script's runs
// in this process, and a script that never returns leaves neither a thread nor a process
// behind.

#include <atomic>
#include <chrono>
#include <string>

namespace Halvorne::Proxy
{
// The program that evaluates the scripts: in the running bundle's Contents/MacOS/Helpers
// (beside the running program outside a bundle) unless set (tests name the one the
// build made).
void SetProxyScriptProgram(const std::string& path);
[[nodiscard]] std::string ProxyScriptProgram();

// The script at scriptUrl (http, https or file; at most 1 MiB, fetched without a proxy;
// a file must be a regular file) and its answer for url, whose host is host. False,
// with the reason in *error, when the script cannot be fetched, does not parse, fails,
// or has not answered by the deadline or before abortAfter (AbortDeadline.h) passed.
[[nodiscard]] bool RunProxyAutoConfiguration(const std::string& scriptUrl, const std::string& url,
                                             const std::string& host,
                                             std::chrono::steady_clock::time_point deadline,
                                             std::string* answer, std::string* error,
                                             const std::atomic<long long>* abortAfter = nullptr);
} // namespace Halvorne::Proxy
