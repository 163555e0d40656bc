// Base64: encoding round-trips through decoding, the encoder stays within the capacity
// it is given, and arbitrary text decodes as an independent decoder of RFC 4648 says.
#include "core/text/Base64.h"
#include "fuzz/FuzzInput.h"

#include <cstring>
#include <memory>
#include <string>

using namespace Halvorne;

namespace
{
int ValueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
    {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z')
    {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9')
    {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// The model decoder: groups of four, a group with padding ends the text ("x=" in the
// third place needs "=" in the fourth). Gives false at the first bad group with the
// bytes of the whole groups before it.
bool ModelDecode(const std::string& text, std::string& out)
{
    out.clear();
    for (std::size_t at = 0; at < text.size(); at += 4)
    {
        const char* g = text.data() + at;
        const bool pad3 = g[2] == '=';
        const bool pad4 = g[3] == '=';
        if (pad3 && !pad4)
        {
            return false;
        }
        const int a = ValueOf(g[0]);
        const int b = ValueOf(g[1]);
        const int c = pad3 ? 0 : ValueOf(g[2]);
        const int d = pad4 ? 0 : ValueOf(g[3]);
        if (a < 0 || b < 0 || c < 0 || d < 0)
        {
            return false;
        }
        const unsigned bits = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
        out.push_back(static_cast<char>(bits >> 16));
        if (pad3)
        {
            return true;
        }
        out.push_back(static_cast<char>(bits >> 8));
        if (pad4)
        {
            return true;
        }
        out.push_back(static_cast<char>(bits));
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    const int slack = static_cast<int>(input.Byte() % 8) - 4; // capacity around the need
    const std::string bytes = input.Rest();
    const u32 length = static_cast<u32>(bytes.size());

    // Encode into exactly the capacity offered: too small fails and writes nothing.
    const int needed = static_cast<int>((bytes.size() + 2) / 3 * 4);
    const int capacity = needed + slack < 0 ? 0 : needed + slack;
    auto encoded = std::make_unique<u8[]>(static_cast<std::size_t>(capacity) + 1);
    encoded[static_cast<std::size_t>(capacity)] = 0x5A;
    int written = capacity;
    const bool encodedOk = Base64::Encode(encoded.get(), &written, reinterpret_cast<const u8*>(bytes.data()), length);
    FUZZ_CHECK(encodedOk == (capacity >= needed));
    FUZZ_CHECK(encoded[static_cast<std::size_t>(capacity)] == 0x5A);
    if (encodedOk)
    {
        FUZZ_CHECK(written == needed);
        const std::string text(reinterpret_cast<const char*>(encoded.get()), static_cast<std::size_t>(written));
        std::string model;
        FUZZ_CHECK(ModelDecode(text, model) && model == bytes);
        auto decoded = std::make_unique<u8[]>(text.size() * 3 / 4 + 1);
        u32 decodedLength = static_cast<u32>(text.size() * 3 / 4);
        FUZZ_CHECK(Base64::Decode(decoded.get(), &decodedLength, text.data(), static_cast<u32>(text.size())));
        FUZZ_CHECK(decodedLength == length && std::memcmp(decoded.get(), bytes.data(), length) == 0);
    }
    else
    {
        FUZZ_CHECK(written == capacity);
    }

    // The input itself as Base64 text, decoded into exactly the capacity it needs.
    const u32 groups = length / 4 * 4;
    const std::string text = bytes.substr(0, groups);
    std::string model;
    const bool modelOk = ModelDecode(text, model);
    const std::size_t room = groups / 4 * 3;
    auto out = std::make_unique<u8[]>(room + 1);
    u32 outLength = static_cast<u32>(room);
    const bool decodedOk = Base64::Decode(out.get(), &outLength, text.data(), groups);
    FUZZ_CHECK(decodedOk == modelOk);
    FUZZ_CHECK(outLength == model.size() && std::memcmp(out.get(), model.data(), model.size()) == 0);
    // A length that is not a multiple of four, or too small a capacity, is refused.
    if (length % 4 != 0)
    {
        u32 any = static_cast<u32>(room + 3);
        auto spare = std::make_unique<u8[]>(room + 3);
        FUZZ_CHECK(!Base64::Decode(spare.get(), &any, bytes.data(), length));
    }
    if (room > 0)
    {
        u32 small = static_cast<u32>(room - 1);
        FUZZ_CHECK(!Base64::Decode(out.get(), &small, text.data(), groups));
    }
    return 0;
}
