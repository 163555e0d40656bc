// A line of the kernel's TCP socket tables: the parse is compared with a model that
// splits the line with a string stream and checks each field by its characters.
#include "fuzz/FuzzInput.h"
#include "platform/SocketOwner.h"

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

using namespace Halvorne;

namespace
{
// An empty text fails, so a missing part such as the port in "0100007F:" cannot pass as a run of
// digits.
bool AllOf(const std::string& text, int (*kind)(int))
{
    if (text.empty())
    {
        return false;
    }
    // Taken as unsigned char because isdigit and isxdigit are undefined for negative values other
    // than EOF, which bytes from 0x80 up would give as a signed char.
    for (const unsigned char c : text)
    {
        if (!kind(c))
        {
            return false;
        }
    }
    return true;
}

// Decimal digits only, with a value below limit.
bool DecimalBelow(const std::string& text, unsigned long long limit, unsigned long long* value)
{
    if (!AllOf(text, isdigit))
    {
        return false;
    }
    unsigned long long total = 0;
    for (const char c : text)
    {
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Stops before total can pass limit, so the multiplication cannot wrap. With limit
        // 4294967296 and total 429496729, a digit 7 is refused here, while a 6 reaches the limit
        // itself and is refused by the final comparison.
        if (total > (limit - digit) / 10)
        {
            return false;
        }
        total = total * 10 + digit;
    }
    *value = total;
    return total < limit;
}

// "ADDRESS:PORT": its address length (8 or 32), or 0 when it is not one.
std::size_t EndForm(const std::string& field)
{
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos || field.find(':', colon + 1) != std::string::npos)
    {
        return 0;
    }
    const std::string address = field.substr(0, colon);
    const std::string port = field.substr(colon + 1);
    // 8 hex digits are an IPv4 address, 32 an IPv6 one. The length returned lets the caller
    // require both ends to be of the same family.
    if ((address.size() != 8 && address.size() != 32) || !AllOf(address, isxdigit) || port.size() != 4 ||
        !AllOf(port, isxdigit))
    {
        return 0;
    }
    return address.size();
}

bool Expected(const std::string& line, unsigned long long* owner)
{
    std::istringstream stream(line);
    std::vector<std::string> fields;
    // Words after the eighth are ignored, however many follow.
    for (std::string field; stream >> field && fields.size() < 8;)
    {
        fields.push_back(field);
    }
    unsigned long long slot = 0;
    // The slot is a decimal number with a colon, as in "12:". Its value only has to fit 32 bits
    // and is then dropped.
    if (fields.size() < 8 || fields[0].size() < 2 || fields[0].back() != ':' ||
        !DecimalBelow(fields[0].substr(0, fields[0].size() - 1), 0x100000000ull, &slot))
    {
        return false;
    }
    const std::size_t local = EndForm(fields[1]);
    // The owner is the eighth word, and 4294967295 itself is refused. Words five to seven may hold
    // anything.
    if (local == 0 || EndForm(fields[2]) != local || fields[3].size() != 2 || !AllOf(fields[3], isxdigit) ||
        !DecimalBelow(fields[7], 0xFFFFFFFFull, owner))
    {
        return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    Platform::TcpSocketEntry entry;
    const bool parsed = Platform::ParseTcpSocketLine(line, &entry);
    unsigned long long owner = 0;
    const bool expected = Expected(line, &owner);
    FUZZ_CHECK(parsed == expected);
    // The owner is compared only after a successful parse, since a refused line can leave the
    // model's value unset or half checked.
    if (parsed)
    {
        FUZZ_CHECK(entry.owner == owner);
        (void)Platform::IsLoopbackEnd(entry, true, true);
    }
    return 0;
}
