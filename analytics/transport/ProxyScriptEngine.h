#pragma once
// The evaluation of a proxy auto-configuration script by libpacparser, as the program
// "halvorne-proxy-script" runs it: the engine keeps process-wide state and cannot be
// interrupted, so it runs only in a process of its own that its caller can kill at the
// deadline (core/net/ProxyAutoConfig.h). A fresh program rather than a forked copy of the
// caller: a fork of a process with threads may find a lock that some other thread held
// (in the allocator, say) held for ever. Its answer's format: core/net/ProxyScriptProgram.h.

#include "core/net/ProxyScriptProgram.h"

namespace qva::analytics
{
using Halvorne::Proxy::kMaxProxyScript;
using Halvorne::Proxy::kProxyScriptAnswer;
using Halvorne::Proxy::kProxyScriptError;

// The program's work: the script from input (at most kMaxProxyScript bytes, no zero
// byte), FindProxyForURL(url, host), the answer to output. 0 with an answer, 1 without.
[[nodiscard]] int RunProxyScriptEngine(int input, int output, const char* url, const char* host);
} // namespace qva::analytics
