/*
 * Reads a proxy script's answer into entries and picks from them the proxy to use. ParseProxyList
 * cuts the text at semicolons, ReadEntry matches each piece's keyword, and ReadAddress checks and
 * splits the address. Nothing is reported as an error on the way: a piece that cannot be used
 * becomes an entry of kind PROXY_KIND_OTHER, which ChooseProxy passes over. The functions keep no
 * state between calls.
 */
#include "core/net/ProxyList.h"

namespace Halvorne::Proxy
{
namespace
{
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxBracketedAddress = 47; // "[" + 45 characters of IPv6 text + "]"

struct Keyword
{
    std::string_view text; // upper case
    ProxyKind kind;
};

constexpr Keyword kKeywords[] = {
    {"DIRECT", PROXY_KIND_DIRECT}, {"PROXY", PROXY_KIND_HTTP},  {"HTTP", PROXY_KIND_HTTP},
    {"HTTPS", PROXY_KIND_HTTPS},   {"SOCKS", PROXY_KIND_SOCKS}, {"SOCKS4", PROXY_KIND_SOCKS},
    {"SOCKS5", PROXY_KIND_SOCKS},
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
    {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back()))
    {
        text.remove_suffix(1);
    }
    return text;
}

// Only word is folded, so upper must already be in upper case. Whole words are compared, which
// keeps "SOCKS5" from matching "SOCKS".
bool SameWord(std::string_view word, std::string_view upper)
{
    if (word.size() != upper.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i)
    {
        const char c = word[i] >= 'a' && word[i] <= 'z' ? static_cast<char>(word[i] - 'a' + 'A') : word[i];
        if (c != upper[i])
        {
            return false;
        }
    }
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHex(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsNameCharacter(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_';
}

// 1 to 65535 in at most five digits; 0 when the text is not such a number.
int ReadPort(std::string_view text)
{
    // Five digits give at most 99999, so the sum below cannot overflow an int. "00080" reads as
    // 80, while "70000" and "0" both give 0 and so count as no port.
    if (text.empty() || text.size() > 5)
    {
        return 0;
    }
    int port = 0;
    for (char c : text)
    {
        if (!IsDigit(c))
        {
            return 0;
        }
        port = port * 10 + (c - '0');
    }
    return port <= 65535 ? port : 0;
}

// "host", "host:port", "[v6]" or "[v6]:port"; false for anything else.
bool ReadAddress(std::string_view text, ProxyEntry* entry)
{
    std::string_view host;
    std::string_view rest;
    if (!text.empty() && text.front() == '[')
    {
        const std::size_t close = text.find(']');
        // Asks for at least two characters between the brackets: in "[::]" the closing one is at 3
        // and passes, in "[:]" it is at 2 and fails. close + 1 is the length with both brackets.
        if (close == std::string_view::npos || close < 3 || close + 1 > kMaxBracketedAddress)
        {
            return false;
        }
        host = text.substr(0, close + 1);
        for (char c : host.substr(1, host.size() - 2))
        {
            if (!IsHex(c) && c != ':' && c != '.')
            {
                return false;
            }
        }
        rest = text.substr(close + 1);
    }
    else
    {
        // Splits at the first colon. An IPv6 address without brackets fails for that reason: "::1"
        // leaves an empty host, and "fe80::1" leaves ":1" as the port.
        const std::size_t colon = text.find(':');
        host = text.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
        if (host.empty() || host.size() > kMaxHostName || host.front() == '.' || host.front() == '-')
        {
            return false;
        }
        for (char c : host)
        {
            if (!IsNameCharacter(c))
            {
                return false;
            }
        }
    }
    int port = 0;
    if (!rest.empty())
    {
        // A colon must be followed by a valid port, so "host:" is refused rather than read as a
        // host without one.
        if (rest.front() != ':' || (port = ReadPort(rest.substr(1))) == 0)
        {
            return false;
        }
    }
    // Written only after all checks have passed, so a refused address leaves *entry as it was.
    entry->host = std::string(host);
    entry->port = port;
    return true;
}

ProxyEntry ReadEntry(std::string_view text)
{
    std::size_t wordEnd = 0;
    while (wordEnd < text.size() && !IsBlank(text[wordEnd]))
    {
        ++wordEnd;
    }
    const std::string_view word = text.substr(0, wordEnd);
    const std::string_view address = Trim(text.substr(wordEnd));
    ProxyEntry entry;
    for (const Keyword& keyword : kKeywords)
    {
        if (!SameWord(word, keyword.text))
        {
            continue;
        }
        // DIRECT must stand alone: "DIRECT x" becomes an entry of kind PROXY_KIND_OTHER. The other
        // keywords need an address, and an empty one fails in ReadAddress.
        if (keyword.kind == PROXY_KIND_DIRECT ? address.empty() : ReadAddress(address, &entry))
        {
            entry.kind = keyword.kind;
        }
        else
        {
            entry = ProxyEntry();
        }
        break;
    }
    return entry;
}
} // namespace

std::vector<ProxyEntry> ParseProxyList(std::string_view answer)
{
    std::vector<ProxyEntry> entries;
    while (!answer.empty())
    {
        const std::size_t semicolon = answer.find(';');
        const std::string_view text = Trim(answer.substr(0, semicolon));
        // Drops the piece and its semicolon, or everything left when there is none, so each turn
        // shortens the text and the loop ends. "PROXY a:1;;DIRECT" gives two entries, as the empty
        // piece between the semicolons is skipped.
        answer.remove_prefix(semicolon == std::string_view::npos ? answer.size() : semicolon + 1);
        if (!text.empty())
        {
            entries.push_back(ReadEntry(text));
        }
    }
    return entries;
}

// *address is written only when the result is true.
bool ChooseProxy(const std::vector<ProxyEntry>& entries, std::string* address)
{
    for (const ProxyEntry& entry : entries)
    {
        switch (entry.kind)
        {
        case PROXY_KIND_DIRECT:
        case PROXY_KIND_SOCKS:
            return false;
        // Both kinds give the same bare "host:port", so the caller cannot tell them apart from the
        // address. An IPv6 host still has its brackets, which keep the port distinct: "[::1]"
        // without a port gives "[::1]:8080".
        case PROXY_KIND_HTTP:
        case PROXY_KIND_HTTPS:
            *address = entry.host + ":" + std::to_string(entry.port != 0 ? entry.port : 8080);
            return true;
        case PROXY_KIND_OTHER:
            break;
        }
    }
    return false;
}
} // namespace Halvorne::Proxy
