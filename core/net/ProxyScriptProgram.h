#pragma once
// The program that evaluates proxy auto-configuration scripts, "halvorne-proxy-script",
// as its starter sees it: where it lies and how it answers. libpacparser's engine keeps
// process-wide state and cannot be interrupted, so it runs only in that program, which
// its starter can kill at the deadline (ProxyAutoConfig.h); the program itself is the
// application's, built on the engine (analytics/transport/ProxyScriptEngine.h).
//
// The program reads the script from its standard input and writes one answer to its
// standard output: kProxyScriptAnswer and the script's answer, or kProxyScriptError and
// why there is none.

#include <cstddef>

namespace Halvorne::Proxy
{
constexpr const char* kProxyScriptProgramName = "halvorne-proxy-script";
// Its folder in the program's bundle, relative to the bundle.
constexpr const char* kProxyScriptProgramFolder = "Contents/MacOS/Helpers";
constexpr char kProxyScriptAnswer = 'R';
constexpr char kProxyScriptError = 'E';
constexpr std::size_t kMaxProxyScript = 1024 * 1024;
} // namespace Halvorne::Proxy
