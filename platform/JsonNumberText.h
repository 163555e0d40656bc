#pragma once
// Numbers in the text the JSON reader parses: where a number's text starts, found
// back from its end, and the quick conversion of decimals. Most numbers in documents
// have few digits and a small exponent, and for those one rounding gives the exact
// answer.

#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json::detail
{
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must round once, to double");

// The powers of ten a double holds exactly.
inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr int kMaxExactPowerOfTen = 22;
inline constexpr std::uint64_t kMaxExactSignificand = std::uint64_t{1} << 53;

// The correctly rounded double of a JSON number's text (digits, a fraction and an
// exponent, as the grammar has them) when its digits without the point make an integer
// of at most 2^53 and the power of ten that scales it is within +-22: both are then
// exact doubles, and one multiply or divide rounds as the text's own value would.
// False, with value untouched, for any other text; that takes a full conversion.
inline bool ConvertShortDecimal(const char* text, std::size_t length, double& value) noexcept
{
    const char* at = text;
    const char* const end = text + length;
    const bool negative = at < end && *at == '-';
    if (negative)
    {
        ++at;
    }
    // 19 digits always fit the integer; more may wrap it (harmless: the text is then
    // given up on).
    std::uint64_t significand = 0;
    const char* const digitsStart = at;
    while (at < end && static_cast<unsigned char>(*at - '0') <= 9)
    {
        significand = significand * 10 + static_cast<unsigned>(*at - '0');
        ++at;
    }
    if (at == digitsStart)
    {
        return false;
    }
    std::ptrdiff_t digits = at - digitsStart;
    std::ptrdiff_t fractionDigits = 0;
    if (at < end && *at == '.')
    {
        const char* const fractionStart = ++at;
        while (at < end && static_cast<unsigned char>(*at - '0') <= 9)
        {
            significand = significand * 10 + static_cast<unsigned>(*at - '0');
            ++at;
        }
        fractionDigits = at - fractionStart;
        if (fractionDigits == 0)
        {
            return false;
        }
        digits += fractionDigits;
    }
    // The exponent saturates far beyond the quick range, so no text can overflow it.
    constexpr long kSaturated = 100000;
    long exponent = 0;
    if (at < end && (*at == 'e' || *at == 'E'))
    {
        ++at;
        const bool negativeExponent = at < end && *at == '-';
        if (at < end && (*at == '+' || *at == '-'))
        {
            ++at;
        }
        const char* const exponentStart = at;
        while (at < end && static_cast<unsigned char>(*at - '0') <= 9)
        {
            if (exponent < kSaturated)
            {
                exponent = exponent * 10 + (*at - '0');
            }
            ++at;
        }
        if (at == exponentStart)
        {
            return false;
        }
        if (negativeExponent)
        {
            exponent = -exponent;
        }
    }
    const long power = exponent - static_cast<long>(fractionDigits);
    if (at != end || digits > 19 || significand > kMaxExactSignificand || power < -kMaxExactPowerOfTen ||
        power > kMaxExactPowerOfTen)
    {
        return false;
    }
    double result = static_cast<double>(significand);
    result = power >= 0 ? result * kExactPowersOfTen[power] : result / kExactPowersOfTen[-power];
    value = negative ? -result : result;
    return true;
}

// A number's text, found back from where it ends. The grammar puts none of its
// characters right before a number, so its text is the run of them before the end.
struct NumberText
{
    std::size_t start;
    // Digits and a point only, at most 15 digits: its significand (the digits read as
    // one integer) is below 10^15 and its power of ten within -15, both exact doubles.
    bool shortPlainDecimal;
};

inline bool IsNumberCharacter(char c) noexcept
{
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

inline constexpr std::size_t kMaxShortPlainDigits = 15;

inline NumberText FindNumberBefore(std::string_view text, std::size_t end) noexcept
{
    std::size_t start = end;
    bool exponent = false;
    bool point = false;
    bool found = false;
#if defined(__SSE2__)
    // The 16 bytes before the end at once: no loop whose exit depends on the length,
    // which the processor would mispredict for numbers of varied lengths.
    if (end >= 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + end - 16));
        const __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)),
                                             _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
        const __m128i exponents = _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('e'));
        const __m128i points = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'));
        const __m128i signs =
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('+')));
        const auto numberBytes = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(digits, exponents), _mm_or_si128(points, signs))));
        const unsigned otherBytes = ~numberBytes & 0xFFFFu;
        if (otherBytes != 0)
        {
            // Byte k of the 16 is bit k; the text starts after the last byte no number holds.
            const unsigned last = static_cast<unsigned>(std::bit_width(otherBytes)) - 1;
            const unsigned inText = 0xFFFFu & ~((2u << last) - 1);
            start = end - 16 + last + 1;
            exponent = (static_cast<unsigned>(_mm_movemask_epi8(exponents)) & inText) != 0;
            point = (static_cast<unsigned>(_mm_movemask_epi8(points)) & inText) != 0;
            found = true;
        }
    }
#endif
    if (!found)
    {
        while (start > 0 && IsNumberCharacter(text[start - 1]))
        {
            --start;
            exponent = exponent || text[start] == 'e' || text[start] == 'E';
            point = point || text[start] == '.';
        }
    }
    // The point is one of the characters after the sign.
    const std::size_t unsignedLength = end - start - (start < end && text[start] == '-' ? 1 : 0);
    return {start, point && !exponent && unsignedLength <= kMaxShortPlainDigits + 1};
}
} // namespace json::detail
