// A proxy auto-configuration script's answer: one entry per non-blank piece between
// semicolons; every usable entry reads back the same once written out again; and the
// proxy chosen is only ever a plain host (or bracketed IPv6 address) and a port from 1
// to 65535, never anything a transfer library could take for a scheme, a user or a path.
#include "core/net/ProxyList.h"
#include "fuzz/FuzzInput.h"

#include <string>

using namespace Halvorne::Proxy;

namespace
{
// The six ASCII blanks. A NUL byte is not among them, so a piece made of a NUL counts as filled.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The flag says whether the current piece has held a non-blank character, so "a; ;b" gives 2: the
// middle piece closes with the flag still false.
std::size_t NonBlankPieces(const std::string& text)
{
    std::size_t pieces = 0;
    bool filled = false;
    for (char c : text)
    {
        if (c == ';')
        {
            pieces += filled;
            filled = false;
        }
        else if (!IsBlank(c))
        {
            filled = true;
        }
    }
    // The last piece has no semicolon to close it, so it is added here.
    return pieces + filled;
}

bool IsPlainAddress(const std::string& address)
{
    // The last colon splits host from port, so an IPv6 address keeps its own: "[::1]:8080" splits
    // at index 5.
    const std::size_t colon = address.rfind(':');
    // The length test counts the colon, so it allows at most five digits and the port sum stays at
    // or below 99999.
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size() || address.size() - colon > 6)
    {
        return false;
    }
    long port = 0;
    for (char c : address.substr(colon + 1))
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
    {
        return false;
    }
    const std::string host = address.substr(0, colon);
    // The host has at least one character here, since a colon at index 0 was refused above.
    const bool bracketed = host.front() == '[';
    if (bracketed && host.back() != ']')
    {
        return false;
    }
    for (std::size_t i = bracketed ? 1 : 0; i < host.size() - (bracketed ? 1 : 0); ++i)
    {
        const char c = host[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        // Colons pass only inside brackets: "a:b:80" leaves the host "a:b", which is refused.
        const bool ok = bracketed ? hex || c == ':' || c == '.'
                                  : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                                        (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_';
        if (!ok)
        {
            return false;
        }
    }
    return true;
}

// Null means the kind has no word to write back, which the caller takes as an unusable entry.
const char* KindWord(ProxyKind kind)
{
    switch (kind)
    {
    case PROXY_KIND_DIRECT:
        return "DIRECT";
    case PROXY_KIND_HTTP:
        return "PROXY";
    case PROXY_KIND_HTTPS:
        return "HTTPS";
    case PROXY_KIND_SOCKS:
        return "SOCKS";
    case PROXY_KIND_OTHER:
        break;
    }
    return nullptr;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built with an explicit size, so NUL bytes inside the input stay part of the answer.
    const std::string answer(reinterpret_cast<const char*>(data), size);
    const std::vector<ProxyEntry> entries = ParseProxyList(answer);
    FUZZ_CHECK(entries.size() == NonBlankPieces(answer));
    for (const ProxyEntry& entry : entries)
    {
        const char* word = KindWord(entry.kind);
        if (!word)
        {
            FUZZ_CHECK(entry.host.empty());
            continue;
        }
        std::string again = word;
        if (entry.kind != PROXY_KIND_DIRECT)
        {
            // Port 0 stands for no port given: it is left out of the text and must read back as 0.
            again += " " + entry.host + (entry.port != 0 ? ":" + std::to_string(entry.port) : "");
        }
        const std::vector<ProxyEntry> reread = ParseProxyList(again);
        FUZZ_CHECK(reread.size() == 1 && reread[0].kind == entry.kind && reread[0].host == entry.host &&
                   reread[0].port == entry.port);
    }
    std::string address;
    // The address is checked only when a proxy was chosen.
    if (ChooseProxy(entries, &address))
    {
        FUZZ_CHECK(IsPlainAddress(address));
    }
    return 0;
}
