#pragma once
// The evaluation of a proxy auto-configuration script by libpacparser, as the program
// "halvorne-proxy-script" runs it: the engine keeps process-wide state and cannot be
// interrupted, so it runs only in a process of its own that its caller can kill at the
// deadline (ProxyAutoConfig.h). A fresh program rather than a forked copy of the caller:
// a fork of a process with threads may find a lock that some other thread held (in the
// allocator, say) held for ever.
//
// The program reads the script from its standard input and writes one answer to its
// standard output: kProxyScriptAnswer and the script's answer, or kProxyScriptError and
// why there is none.

#include <cstddef>

namespace qva::analytics
{
constexpr const char* kProxyScriptProgramName = "halvorne-proxy-script";
// Its folder in the program's bundle, relative to the bundle.
constexpr const char* kProxyScriptProgramFolder = "Contents/MacOS/Helpers";
constexpr char kProxyScriptAnswer = 'R';
constexpr char kProxyScriptError = 'E';
constexpr std::size_t kMaxProxyScript = 1024 * 1024;

// The program's work: the script from input (at most kMaxProxyScript bytes, no zero
// byte), FindProxyForURL(url, host), the answer to output. 0 with an answer, 1 without.
[[nodiscard]] int RunProxyScriptEngine(int input, int output, const char* url, const char* host);
} // namespace qva::analytics
