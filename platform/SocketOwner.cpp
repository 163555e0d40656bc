// The owners of loopback TCP sockets, from /proc/net/tcp and /proc/net/tcp6.
#include "platform/SocketOwner.h"

#include "platform/TextFields.h"
#include "platform/TextFile.h"

#include <arpa/inet.h>

#include <charconv>
#include <string>

namespace Halvorne::Platform
{
namespace
{
// A busy machine lists many sockets; the tables are read whole, up to this much.
constexpr std::size_t kTableLimit = 64u << 20;
const char* const kTables[] = {"/proc/net/tcp", "/proc/net/tcp6"};

// The next field separated by blanks.
std::string_view NextField(std::string_view* text)
{
    while (!text->empty() && Detail::IsBlank(text->front()))
    {
        text->remove_prefix(1);
    }
    std::size_t end = 0;
    while (end < text->size() && !Detail::IsBlank((*text)[end]))
    {
        ++end;
    }
    const std::string_view field = text->substr(0, end);
    text->remove_prefix(end);
    return field;
}

template <typename Number>
bool ParseHex(std::string_view text, Number* out)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
    {
        return false;
    }
    *out = value;
    return true;
}

// "ADDRESS:PORT" with 8 (IPv4) or 32 (IPv6) hexadecimal digits of address.
bool ParseEnd(std::string_view text, bool* ipv6, std::uint32_t (&address)[4], std::uint16_t* port)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
    {
        return false;
    }
    const std::string_view hex = text.substr(0, colon);
    if (hex.size() != 8 && hex.size() != 32)
    {
        return false;
    }
    *ipv6 = hex.size() == 32;
    for (std::size_t word = 0; word * 8 < hex.size(); ++word)
    {
        if (!ParseHex(hex.substr(word * 8, 8), &address[word]))
        {
            return false;
        }
    }
    const std::string_view portText = text.substr(colon + 1);
    return portText.size() == 4 && ParseHex(portText, port);
}

bool IsAny(const TcpSocketEntry& entry, const std::uint32_t (&address)[4])
{
    const int words = entry.ipv6 ? 4 : 1;
    for (int i = 0; i < words; ++i)
    {
        if (address[i] != 0)
        {
            return false;
        }
    }
    return true;
}

bool IsLoopbackAddress(const TcpSocketEntry& entry, const std::uint32_t (&address)[4])
{
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    if (!entry.ipv6)
    {
        return address[0] == loopback;
    }
    // ::ffff:127.0.0.1, as an IPv6 socket sees an IPv4 peer.
    return address[0] == 0 && address[1] == 0 && address[2] == htonl(0x0000FFFFu) && address[3] == loopback;
}

// The owners of the sockets that matched: one, several (then one not expected is told),
// or none.
class Owners
{
public:
    void Add(uid_t owner, uid_t expected)
    {
        if (m_count++ == 0)
        {
            m_first = owner;
        }
        m_mixed = m_mixed || owner != m_first;
        if (owner != expected)
        {
            m_unexpected = owner;
        }
    }

    SocketOwnerResult Result(uid_t* owner) const
    {
        if (m_count == 0)
        {
            return SOCKETOWNER_NONE;
        }
        *owner = m_mixed ? m_unexpected : m_first;
        return m_mixed ? SOCKETOWNER_MIXED : SOCKETOWNER_FOUND;
    }

private:
    unsigned m_count = 0;
    uid_t m_first = 0;
    uid_t m_unexpected = 0;
    bool m_mixed = false;
};

// TIME_WAIT, CLOSE, SYN_RECV and NEW_SYN_RECV entries and listeners are not sockets of
// a connection in use.
bool IsWholeSocket(unsigned state)
{
    return state != kTcpStateListen && state != 0x03 && state != 0x06 && state != 0x07 && state != 0x0C;
}

// Calls visit for every entry of both tables; false when neither could be read.
template <typename Visit>
bool ForEachEntry(Visit visit)
{
    bool read = false;
    for (const char* table : kTables)
    {
        std::string text;
        if (!ReadTextFile(table, &text, kTableLimit))
        {
            continue;
        }
        read = true;
        std::string_view rest = text;
        while (!rest.empty())
        {
            TcpSocketEntry entry;
            if (ParseTcpSocketLine(Detail::NextLine(&rest), &entry))
            {
                visit(entry);
            }
        }
    }
    return read;
}
} // namespace

bool ParseTcpSocketLine(std::string_view line, TcpSocketEntry* out)
{
    TcpSocketEntry entry;
    const std::string_view slot = NextField(&line);
    if (slot.size() < 2 || slot.back() != ':')
    {
        return false;
    }
    unsigned index = 0;
    if (!Detail::ParseWhole(slot.substr(0, slot.size() - 1), &index))
    {
        return false;
    }
    bool remoteIpv6 = false;
    if (!ParseEnd(NextField(&line), &entry.ipv6, entry.localAddress, &entry.localPort) ||
        !ParseEnd(NextField(&line), &remoteIpv6, entry.remoteAddress, &entry.remotePort) ||
        remoteIpv6 != entry.ipv6)
    {
        return false;
    }
    const std::string_view state = NextField(&line);
    if (state.size() != 2 || !ParseHex(state, &entry.state))
    {
        return false;
    }
    // tx_queue:rx_queue, tr:tm->when and retrnsmt come before the owner.
    for (int skipped = 0; skipped < 3; ++skipped)
    {
        if (NextField(&line).empty())
        {
            return false;
        }
    }
    unsigned long long owner = 0;
    if (!Detail::ParseWhole(NextField(&line), &owner) || owner >= static_cast<uid_t>(-1))
    {
        return false;
    }
    entry.owner = static_cast<uid_t>(owner);
    *out = entry;
    return true;
}

bool IsLoopbackEnd(const TcpSocketEntry& entry, bool local, bool wildcardToo)
{
    const auto& address = local ? entry.localAddress : entry.remoteAddress;
    return IsLoopbackAddress(entry, address) || (wildcardToo && IsAny(entry, address));
}

SocketOwnerResult FindLoopbackListenerOwner(std::uint16_t port, uid_t expected, uid_t* owner)
{
    Owners owners;
    const bool read = ForEachEntry([&](const TcpSocketEntry& entry) {
        if (entry.state == kTcpStateListen && entry.localPort == port && IsLoopbackEnd(entry, true, true))
        {
            owners.Add(entry.owner, expected);
        }
    });
    return read ? owners.Result(owner) : SOCKETOWNER_UNKNOWN;
}

SocketOwnerResult FindLoopbackPeerOwner(std::uint16_t localPort, std::uint16_t remotePort, uid_t* owner)
{
    Owners owners;
    const bool read = ForEachEntry([&](const TcpSocketEntry& entry) {
        // The sockets of a listener's past or half-made connections are nobody's (the
        // kernel shows them as user 0); only a whole socket tells its owner.
        if (IsWholeSocket(entry.state) && entry.localPort == remotePort && entry.remotePort == localPort &&
            IsLoopbackEnd(entry, true, false) && IsLoopbackEnd(entry, false, false))
        {
            owners.Add(entry.owner, static_cast<uid_t>(-1));
        }
    });
    return read ? owners.Result(owner) : SOCKETOWNER_UNKNOWN;
}
} // namespace Halvorne::Platform
