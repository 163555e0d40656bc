// Conversions of big numbers from and to little-endian bytes, length-prefixed bytes
// and decimal text.
#include "archive/bignum/BigNumberDetail.h"

#include <algorithm>
#include <cstring>

namespace System_Vorna
{
namespace
{
// Every outgoing conversion builds its whole result in a vector through one of three helpers, and
// the overloads differ only in where it goes: a caller's buffer, a caller's vector or the number's
// own bytes member. The overloads that return a pointer replace that member, so a pointer from an
// earlier call on the same number must not be used afterwards. Incoming conversions overwrite the
// number's value, and the length-prefixed one hands its payload to the plain byte one.
constexpr u8 kLengthEnd = 0xFF;

// The little-endian bytes without most significant zero bytes.
std::vector<u8> BytesOf(const BigValue& v)
{
    const std::span<const u32> d = Big::Digits(v);
    std::vector<u8> bytes(d.size() * 4);
    for (std::size_t i = 0; i < d.size(); ++i)
    {
        for (int k = 0; k < 4; ++k)
        {
            bytes[4 * i + k] = static_cast<u8>(d[i] >> (8 * k));
        }
    }
    while (!bytes.empty() && bytes.back() == 0)
    {
        bytes.pop_back();
    }
    return bytes;
}

// The byte count is written in base 255, most significant digit first, so no digit can equal the
// 0xFF that ends it. 300 bytes give 1, 45, 0xFF and then the payload; zero gives a lone 0xFF.
std::vector<u8> LengthPrefixedOf(const BigValue& v)
{
    const std::vector<u8> bytes = BytesOf(v);
    std::vector<u8> digits;
    for (u64 length = bytes.size(); length != 0; length /= 255)
    {
        digits.push_back(static_cast<u8>(length % 255));
    }
    std::vector<u8> out(digits.rbegin(), digits.rend());
    out.push_back(kLengthEnd);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

std::vector<char> DecimalOf(const BigValue& v, BigNumber* pool)
{
    std::vector<char> digits;
    Big::Scratch rest(pool);
    Big::Copy(*rest, v);
    // The body runs once even for zero, which therefore yields "0" and not an empty text. Digits
    // come out lowest first, 507 as 7, 0, 5, hence the reversal below.
    do
    {
        digits.push_back(static_cast<char>('0' + Big::DivideSmall(&*rest, *rest, 10)));
    } while (!Big::IsZero(*rest));
    std::reverse(digits.begin(), digits.end());
    digits.push_back('\0');
    return digits;
}

void Store(std::vector<u8>* out, const std::vector<u8>& bytes, bool append)
{
    if (!append)
    {
        out->clear();
    }
    out->insert(out->end(), bytes.begin(), bytes.end());
}
} // namespace

void BigFromBytes(BigNumber* r, const u8* bytes, u32 count)
{
    const u32 n = (count + 3) / 4;
    std::vector<u32> limbs(n);
    for (u32 i = 0; i < count; ++i)
    {
        limbs[i / 4] |= static_cast<u32>(bytes[i]) << (8 * (i % 4));
    }
    std::copy(limbs.begin(), limbs.end(), Big::Resize(r->value, n));
}

// Returns how many input bytes were consumed, so a caller can step on to what follows. Input
// without an end marker gives zero and counts as wholly consumed.
u32 BigFromLengthPrefixed(BigNumber* r, const u8* bytes, u32 count)
{
    u64 length = 0;
    u32 at = 0;
    while (at < count && bytes[at] != kLengthEnd)
    {
        // Lengths beyond the input are cut to it below, so saturating is enough.
        length = length > (~0ull - 255) / 255 ? ~0ull : length * 255 + bytes[at];
        ++at;
    }
    if (at == count)
    {
        BigSetZero(r);
        return count;
    }
    ++at;
    const u32 take = static_cast<u32>(std::min<u64>(length, count - at));
    BigFromBytes(r, bytes + at, take);
    return at + take;
}

void BigFromDecimal(BigNumber* r, const char* text)
{
    Big::Resize(r->value, 0);
    // A null text leaves zero, and reading stops at the first character that is not a digit: "42x"
    // goes 0, 4, 42.
    for (const char* p = text; p != nullptr && *p >= '0' && *p <= '9'; ++p)
    {
        Big::MultiplySmall(r->value, r->value, 10);
        Big::AddSmall(r->value, r->value, static_cast<u32>(*p - '0'));
    }
}

// A short buffer receives only the least significant bytes, and the result is the count written,
// not the count needed.
u32 BigToBytes(const BigNumber* a, u8* buffer, u32 size)
{
    const std::vector<u8> bytes = BytesOf(a->value);
    const u32 count = static_cast<u32>(std::min<std::size_t>(bytes.size(), size));
    if (count != 0)
    {
        std::memcpy(buffer, bytes.data(), count);
    }
    return count;
}

void BigToBytes(const BigNumber* a, std::vector<u8>* out, bool append)
{
    Store(out, BytesOf(a->value), append);
}

const u8* BigToBytes(BigNumber* a, u32* count)
{
    a->bytes = BytesOf(a->value);
    *count = static_cast<u32>(a->bytes.size());
    return a->bytes.data();
}

u32 BigToLengthPrefixed(const BigNumber* a, u8* buffer, u32 size)
{
    const std::vector<u8> bytes = LengthPrefixedOf(a->value);
    // Unlike the plain bytes, a prefixed number is never cut: a short buffer stays untouched and
    // the returned size tells what is needed.
    if (bytes.size() <= size)
    {
        std::memcpy(buffer, bytes.data(), bytes.size());
    }
    return static_cast<u32>(bytes.size());
}

void BigToLengthPrefixed(const BigNumber* a, std::vector<u8>* out, bool append)
{
    Store(out, LengthPrefixedOf(a->value), append);
}

const u8* BigToLengthPrefixed(BigNumber* a, u32* count)
{
    a->bytes = LengthPrefixedOf(a->value);
    *count = static_cast<u32>(a->bytes.size());
    return a->bytes.data();
}

u32 BigToDecimal(const BigNumber* a, char* buffer, u32 size, BigNumber* pool)
{
    const std::vector<char> digits = DecimalOf(a->value, pool);
    if (size != 0)
    {
        // One place is kept for the terminator, so 12345 with size 4 writes "123" and still
        // returns 5; a result of size or more means the text was cut.
        const std::size_t n = std::min<std::size_t>(digits.size() - 1, size - 1);
        std::memcpy(buffer, digits.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<u32>(digits.size() - 1);
}

void BigToDecimal(const BigNumber* a, std::vector<char>* out, BigNumber* pool)
{
    *out = DecimalOf(a->value, pool);
}

const char* BigToDecimal(BigNumber* a, BigNumber* pool)
{
    const std::vector<char> digits = DecimalOf(a->value, pool);
    a->bytes.assign(digits.begin(), digits.end());
    return reinterpret_cast<const char*>(a->bytes.data());
}
} // namespace System_Vorna
