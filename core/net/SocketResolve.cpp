// Host name resolution for the IPv4 helpers, and the random pick among addresses.
#include "core/net/SocketResolve.h"

#include "core/time/Time.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace Halvorne::Socket
{
namespace
{
// Turns host names into IPv4 addresses and picks among them at random. ResolveHost fills the
// caller's array through LookUp and has SortAndShuffle order it; GetLocalAddress then takes the
// first entry. ResolveAll shares the lookup but keeps the resolver's order and leaves the
// last-error code alone. The shuffle reseeds the process-wide rand, which RandomInRange draws from
// as well.
constexpr int kLocalAddressRoom = 64;
constexpr int kDiscardedDraws = 5;

// getaddrinfo for IPv4 stream addresses only, so each address comes once.
addrinfo* LookUp(const char* host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The resolver's own error code is dropped; callers see only null. A list that is returned
    // must go to freeaddrinfo.
    if (getaddrinfo(host, nullptr, &hints, &found) != 0)
    {
        return nullptr;
    }
    return found;
}

u32 HostOrder(const Address& address)
{
    return ntohl(address.ip);
}

} // namespace

// Sorted first, so the shuffle alone decides the order whatever the resolver's.
void Detail::SortAndShuffle(Address* addresses, int count)
{
    std::sort(addresses, addresses + count,
              [](const Address& a, const Address& b) { return HostOrder(a) < HostOrder(b); });
    // The same addresses shuffled within the same millisecond come out in the same order, unless
    // other threads draw from rand meanwhile.
    srand(Time::GetTickMilliseconds());
    for (int i = 0; i < kDiscardedDraws; ++i)
    {
        (void)rand();
    }
    // With three entries, k = 0 draws j from 0 to 2 and k = 1 from 0 to 1; the last entry has
    // nothing left to swap with.
    for (int k = 0; count - k > 1; ++k)
    {
        const int j = rand() % (count - k);
        if (j != 0)
        {
            std::swap(addresses[k], addresses[k + j]);
        }
    }
}

bool ResolveHost(const char* host, Address out[], int* count)
{
    // The count is the array's capacity on entry; it is zeroed at once so that every failure
    // reports none.
    const int room = *count;
    *count = 0;
    char localName[kMaxHostName];
    if (host == nullptr)
    {
        if (gethostname(localName, sizeof localName) != 0)
        {
            SetLastError(SOCKET_ERROR_RESOLVE);
            return false;
        }
        // A truncated name may come back without its terminator.
        localName[sizeof localName - 1] = '\0';
        host = localName;
    }
    addrinfo* found = room > 0 ? LookUp(host) : nullptr;
    int n = 0;
    for (const addrinfo* entry = found; entry != nullptr && n < room; entry = entry->ai_next)
    {
        if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in))
        {
            continue;
        }
        out[n] = Address{};
        out[n].ip = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
        ++n;
    }
    if (found != nullptr)
    {
        freeaddrinfo(found);
    }
    if (n == 0)
    {
        SetLastError(SOCKET_ERROR_RESOLVE);
        return false;
    }
    Detail::SortAndShuffle(out, n);
    *count = n;
    return true;
}

bool GetLocalAddress(const char* host, Address* out)
{
    Address addresses[kLocalAddressRoom];
    int count = kLocalAddressRoom;
    if (!ResolveHost(host, addresses, &count))
    {
        return false;
    }
    *out = addresses[0];
    return true;
}

bool ResolveAll(const char* host, std::vector<std::string>& out)
{
    // Unlike in ResolveHost, a null host fails here and does not mean the local host.
    addrinfo* found = host != nullptr ? LookUp(host) : nullptr;
    if (found == nullptr)
    {
        return false;
    }
    bool ok = true;
    try
    {
        for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next)
        {
            if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in))
            {
                continue;
            }
            char text[INET_ADDRSTRLEN];
            const in_addr& ip = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
            if (inet_ntop(AF_INET, &ip, text, sizeof text) != nullptr)
            {
                out.emplace_back(text);
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        // The exception is held here so that the resolver's list is still freed; addresses
        // appended before it stay in out.
        ok = false;
    }
    freeaddrinfo(found);
    return ok;
}

int RandomInRange(int a, int b)
{
    if (b <= a)
    {
        return a;
    }
    // In 64 bits: b - a may exceed the int range.
    const i64 span = static_cast<i64>(b) - a;
    // The upper bound is excluded: 10 and 15 give 10 to 14.
    return static_cast<int>(a + rand() % span);
}
} // namespace Halvorne::Socket
