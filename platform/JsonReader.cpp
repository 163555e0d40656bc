#include "platform/JsonReader.h"

#include "platform/JsonArena.h"
#include "platform/JsonNumberText.h"

// RapidJSON 1.1.0 offsets its still unallocated (null) work stack before the first
// push; harmless, but clang's pointer-overflow check stops on it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace json
{
namespace
{
// Iterative: RapidJSON's own parse keeps no frame per nesting level. Integers come as
// their value. The parser's quick conversion of other numbers may be off in the last
// bit, so its value is kept only for short plain decimals, where it is exact; any other
// is read again from its own text, where it lies in the document, with correct
// rounding: by one exact multiply or divide when its digits and exponent allow, by the
// standard library's conversion otherwise. UTF-8 is validated: in one quick pass over
// the whole text first, and by the parser, character by character, only when that pass
// finds a fault, so that the error and its offset are the parser's own.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;
constexpr unsigned kValidatingParseFlags = kParseFlags | rapidjson::kParseValidateEncodingFlag;

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing
// beyond U+10FFFF, no sequence cut short.
bool IsWellFormedUtf8(std::string_view text) noexcept
{
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = at + text.size();
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    while (at < end)
    {
        // ASCII eight bytes at a time.
        while (end - at >= 8)
        {
            std::uint64_t word;
            std::memcpy(&word, at, sizeof word);
            if ((word & kHighBits) != 0)
            {
                break;
            }
            at += 8;
        }
        if (at == end)
        {
            break;
        }
        const unsigned lead = *at;
        if (lead < 0x80)
        {
            ++at;
            continue;
        }
        // The sequence's length and the range of its second byte.
        std::ptrdiff_t length;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        else
        {
            return false;
        }
        if (end - at < length || at[1] < low || at[1] > high)
        {
            return false;
        }
        for (std::ptrdiff_t n = 2; n < length; ++n)
        {
            if (at[n] < 0x80 || at[n] > 0xBF)
            {
                return false;
            }
        }
        at += length;
    }
    return true;
}

std::string DescribeOffset(const std::string& reason, std::size_t offset)
{
    return "JSON parse error at byte " + std::to_string(offset) + ": " + reason;
}

// The decimal exponent of a number token's first significant digit; only called for
// tokens whose value from_chars found out of range, so its sign tells underflow from
// overflow. The token has JSON number syntax, already checked by the parser.
long long LeadingDecimalExponent(std::string_view token)
{
    std::size_t at = 0;
    if (at < token.size() && token[at] == '-')
    {
        ++at;
    }
    long long integerDigits = 0;
    long long firstSignificant = -1;
    long long digitIndex = 0;
    bool fraction = false;
    for (; at < token.size() && token[at] != 'e' && token[at] != 'E'; ++at)
    {
        if (token[at] == '.')
        {
            fraction = true;
            continue;
        }
        if (!fraction)
        {
            ++integerDigits;
        }
        if (firstSignificant < 0 && token[at] != '0')
        {
            firstSignificant = digitIndex;
        }
        ++digitIndex;
    }
    long long exponent = 0;
    if (at < token.size())
    {
        ++at;
        bool negative = false;
        if (at < token.size() && (token[at] == '+' || token[at] == '-'))
        {
            negative = token[at] == '-';
            ++at;
        }
        constexpr long long kSaturated = 1'000'000'000'000LL;
        for (; at < token.size(); ++at)
        {
            exponent = std::min(kSaturated, exponent * 10 + (token[at] - '0'));
        }
        if (negative)
        {
            exponent = -exponent;
        }
    }
    if (firstSignificant < 0)
    {
        return 0;
    }
    return integerDigits - 1 - firstSignificant + exponent;
}

// Slots of elements or members, as bytes: a closing container takes its children
// with one copy, and nothing on the stack needs destroying, since all it holds lives
// in place or in the document's arena.
template <typename T>
class SlotStack
{
public:
    SlotStack() = default;
    SlotStack(const SlotStack&) = delete;
    SlotStack& operator=(const SlotStack&) = delete;
    ~SlotStack() { std::free(m_data); }

    [[nodiscard]] std::size_t Size() const noexcept { return m_size; }
    [[nodiscard]] T* At(std::size_t index) noexcept { return m_data + index; }
    // Room for one more, not yet constructed.
    [[nodiscard]] T* Push()
    {
        if (m_size == m_capacity)
        {
            Grow();
        }
        return m_data + m_size++;
    }
    void Pop(std::size_t count) noexcept { m_size -= count; }

private:
    void Grow()
    {
        const std::size_t capacity = m_capacity == 0 ? 256 : m_capacity * 2;
        void* grown = std::realloc(static_cast<void*>(m_data), capacity * sizeof(T));
        if (grown == nullptr)
        {
            throw std::bad_alloc();
        }
        m_data = static_cast<T*>(grown);
        m_capacity = capacity;
    }

    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// Builds the document from the parser's events, in an arena of its own. The children
// of every open container wait on two work stacks (elements of arrays, members of
// objects) that keep their room for the whole parse; a container is made when it
// closes, at its exact size in the arena, and its children are copied into it once.
class DocumentBuilder
{
public:
    // The text the stream reads, to find the numbers in.
    DocumentBuilder(std::string_view text, const rapidjson::MemoryStream& stream)
        : m_text(text), m_stream(stream), m_arena(new Arena(text.size()))
    {
        ElementAccess::SetNull(m_root.raw);
        new (m_key.raw) json::String();
    }
    DocumentBuilder(const DocumentBuilder&) = delete;
    DocumentBuilder& operator=(const DocumentBuilder&) = delete;
    ~DocumentBuilder()
    {
        if (m_arena != nullptr)
        {
            m_arena->Release();
        }
    }

    // The root takes the builder's reference on the arena when it is in it.
    UnknownElement TakeRoot() noexcept
    {
        UnknownElement root;
        unsigned char* raw = ElementAccess::Raw(root);
        std::memcpy(raw, m_root.raw, sizeof m_root.raw);
        ElementAccess::SetNull(m_root.raw);
        if (raw[15] == detail::kTextInArena)
        {
            raw[15] = detail::kTextHoldsArena;
            m_arena = nullptr;
        }
        else if (ElementAccess::IsContainer(raw) && (ElementAccess::Flags(raw) & ElementAccess::kInArena))
        {
            raw[13] |= ElementAccess::kHoldsArena;
            m_arena = nullptr;
        }
        return root;
    }
    const std::string& Failure() const noexcept { return m_failure; }

    bool Null()
    {
        ElementAccess::SetNull(Slot());
        return true;
    }
    bool Bool(bool value)
    {
        ElementAccess::SetBoolean(Slot(), value);
        return true;
    }
    // The parser gives Int and Int64 for negative numbers only (Uint and Uint64 for the
    // rest), so an Int of 0 is "-0".
    bool Int(int value) { return AddNumber(value == 0 ? -0.0 : static_cast<double>(value)); }
    bool Uint(unsigned value) { return AddNumber(static_cast<double>(value)); }
    bool Int64(std::int64_t value) { return AddNumber(static_cast<double>(value)); }
    // Integers up to 2^64 convert with the same rounding as their text would.
    bool Uint64(std::uint64_t value) { return AddNumber(static_cast<double>(value)); }
    // The parser's value of a decimal is its digits, read as one integer, divided by
    // the power of ten of its fraction (one rounding, the same as the quick conversion
    // here): exact for a short plain decimal, whose two operands are exact. Any other
    // number is read again from its text.
    bool Double(double parsed)
    {
        // The stream stands just after the number.
        const std::size_t end = m_stream.Tell();
        const detail::NumberText number = detail::FindNumberBefore(m_text, end);
        if (number.shortPlainDecimal)
        {
            return AddNumber(parsed);
        }
        return Number(m_text.data() + number.start, static_cast<rapidjson::SizeType>(end - number.start));
    }

    bool RawNumber(const char* text, rapidjson::SizeType length, bool) { return Number(text, length); }

    bool Number(const char* text, rapidjson::SizeType length)
    {
        double value = 0;
        if (detail::ConvertShortDecimal(text, length, value))
        {
            return AddNumber(value);
        }
        const auto [end, error] = std::from_chars(text, text + length, value);
        if (error == std::errc::result_out_of_range)
        {
            if (LeadingDecimalExponent(std::string_view(text, length)) >= 0)
            {
                return Fail("Number is too big to be held as a double.");
            }
            value = text[0] == '-' ? -0.0 : 0.0;
        }
        else if (error != std::errc() || end != text + length)
        {
            return Fail("Invalid number.");
        }
        return AddNumber(value);
    }

    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        if (!CheckSurrogates(text, length))
        {
            return false;
        }
        json::String* string = new (Slot()) json::String();
        ElementAccess::SetArenaText(*string, text, length, *m_arena);
        return true;
    }

    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        if (!CheckSurrogates(text, length))
        {
            return false;
        }
        ElementAccess::SetArenaText(*new (m_key.raw) json::String(), text, length, *m_arena);
        return true;
    }

    bool StartObject() { return Open(true); }
    bool StartArray() { return Open(false); }

    bool EndObject(rapidjson::SizeType) { return CloseInto(m_members, detail::kKindTag + KIND_OBJECT); }
    bool EndArray(rapidjson::SizeType) { return CloseInto(m_elements, detail::kKindTag + KIND_ARRAY); }

private:
    struct OpenContainer
    {
        bool object;
        std::size_t first; // its first child on the work stack
        ElementBytes key;         // its name in the object around it
    };

    // The bytes the next value goes into: the root, or a new slot on the work stack of
    // the open container, a member taking the waiting name.
    unsigned char* Slot()
    {
        if (m_open.empty())
        {
            return m_root.raw;
        }
        if (m_open.back().object)
        {
            Member* member = m_members.Push();
            std::memcpy(static_cast<void*>(&member->name), m_key.raw, sizeof m_key.raw);
            new (m_key.raw) json::String();
            return ElementAccess::Raw(member->element);
        }
        return ElementAccess::Raw(*m_elements.Push());
    }

    bool AddNumber(double value)
    {
        ElementAccess::SetNumber(Slot(), value);
        return true;
    }

    // Makes the closed container from its children on the work stack, and adds it
    // under the name it goes by.
    template <typename T>
    bool CloseInto(SlotStack<T>& stack, unsigned char tag)
    {
        OpenContainer& top = m_open.back();
        const std::size_t first = top.first;
        m_key = top.key;
        m_open.pop_back();
        const std::size_t count = stack.Size() - first;
        ElementBytes container;
        if (count == 0)
        {
            ElementAccess::SetContainer(container.raw, tag, nullptr, 0, ElementAccess::kExactCapacity, 0);
        }
        else
        {
            void* block = m_arena->AllocateBlock(count * sizeof(T));
            std::memcpy(block, static_cast<const void*>(stack.At(first)), count * sizeof(T));
            stack.Pop(count);
            ElementAccess::SetContainer(container.raw, tag, block, static_cast<std::uint32_t>(count),
                                        ElementAccess::kExactCapacity, ElementAccess::kInArena);
        }
        std::memcpy(Slot(), container.raw, sizeof container.raw);
        return true;
    }

    bool Open(bool object)
    {
        if (m_open.size() >= kMaxDepth)
        {
            return Fail("Arrays and objects are nested deeper than " + std::to_string(kMaxDepth) +
                        " levels.");
        }
        m_open.push_back(OpenContainer{object, object ? m_members.Size() : m_elements.Size(), m_key});
        new (m_key.raw) json::String();
        return true;
    }

    // The parser has checked the raw bytes, but it lets a \uDC00-\uDFFF escape without
    // a high surrogate before it through, encoded as ED B0..BF xx, which is not UTF-8.
    bool CheckSurrogates(const char* text, std::size_t length)
    {
        const char* at = text;
        const char* end = text + length;
        // Most strings are short: a plain loop beats the call for them.
        constexpr std::size_t kShort = 32;
        if (length < kShort)
        {
            for (; at + 1 < end; ++at)
            {
                if (static_cast<unsigned char>(at[0]) == 0xED && static_cast<unsigned char>(at[1]) >= 0xA0)
                {
                    return FailLoneSurrogate();
                }
            }
            return true;
        }
        while ((at = static_cast<const char*>(std::memchr(at, '\xED', static_cast<std::size_t>(end - at)))))
        {
            if (at + 1 < end && static_cast<unsigned char>(at[1]) >= 0xA0)
            {
                return FailLoneSurrogate();
            }
            ++at;
        }
        return true;
    }

    bool FailLoneSurrogate() { return Fail("The string before this point holds a lone surrogate escape."); }

    bool Fail(std::string reason)
    {
        m_failure = std::move(reason);
        return false;
    }

    std::string_view m_text;
    const rapidjson::MemoryStream& m_stream;
    Arena* m_arena; // until the root takes it
    ElementBytes m_root;
    std::vector<OpenContainer> m_open;
    SlotStack<UnknownElement> m_elements;
    SlotStack<Member> m_members;
    ElementBytes m_key; // a json::String, in place or in the arena
    std::string m_failure;
};

// One parse of the text; false with the reason, the offset and RapidJSON's code.
bool ParseText(std::string_view text, UnknownElement& out, std::string& reason, std::size_t& offset,
               rapidjson::ParseErrorCode& code)
{
    rapidjson::MemoryStream stream(text.data(), text.size());
    DocumentBuilder builder(text, stream);
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = IsWellFormedUtf8(text) ? reader.Parse<kParseFlags>(stream, builder)
                                                                 : reader.Parse<kValidatingParseFlags>(stream, builder);
    code = result.Code();
    if (result.IsError())
    {
        offset = result.Offset();
        if (result.Code() == rapidjson::kParseErrorTermination && !builder.Failure().empty())
        {
            reason = builder.Failure();
        }
        else if (offset < text.size() && text[offset] == '\0')
        {
            reason = "Unexpected NUL byte.";
        }
        else
        {
            reason = rapidjson::GetParseError_En(result.Code());
        }
        return false;
    }
    // The parser takes a NUL byte for the end of the text.
    if (stream.Tell() != text.size())
    {
        reason = "Unexpected NUL byte.";
        offset = stream.Tell();
        return false;
    }
    out = builder.TakeRoot();
    return true;
}

// RapidJSON refuses a number whose digits or exponent pass its own bounds even when the
// value is a double ("0e400", 400 digits followed by "e-300"). Such a token is put in
// its shortest form, which reads as the same double, and the text is parsed again; a
// failure's offset is then mapped back to the text as given.
struct NumberRewrite
{
    std::size_t at;       // in the rewritten text
    std::size_t length;
    std::size_t givenAt;  // in the given text
    std::size_t givenLength;
};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A JSON number beyond RapidJSON's bounds: more than 300 integer digits, or an exponent
// above 300. Anything else (not a number, within the bounds) is false.
bool IsNumberBeyondParserBounds(std::string_view token)
{
    std::size_t at = token[0] == '-' ? 1 : 0;
    const std::size_t integerStart = at;
    while (at < token.size() && IsDigit(token[at]))
    {
        ++at;
    }
    const std::size_t integerDigits = at - integerStart;
    if (integerDigits == 0 || (integerDigits > 1 && token[integerStart] == '0'))
    {
        return false;
    }
    if (at < token.size() && token[at] == '.')
    {
        const std::size_t fractionStart = ++at;
        while (at < token.size() && IsDigit(token[at]))
        {
            ++at;
        }
        if (at == fractionStart)
        {
            return false;
        }
    }
    long long exponent = 0;
    if (at < token.size() && (token[at] == 'e' || token[at] == 'E'))
    {
        ++at;
        const bool negative = at < token.size() && token[at] == '-';
        if (at < token.size() && (token[at] == '+' || token[at] == '-'))
        {
            ++at;
        }
        const std::size_t exponentStart = at;
        for (; at < token.size() && IsDigit(token[at]); ++at)
        {
            exponent = std::min(1'000'000LL, exponent * 10 + (token[at] - '0'));
        }
        if (at == exponentStart)
        {
            return false;
        }
        exponent = negative ? -exponent : exponent;
    }
    return at == token.size() && (integerDigits > 300 || exponent > 300);
}

std::string RewriteBigNumbers(std::string_view text, std::vector<NumberRewrite>& rewrites)
{
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (std::size_t at = 0; at < text.size();)
    {
        const char c = text[at];
        if (inString || c == '"' || (c != '-' && !IsDigit(c)))
        {
            out += c;
            ++at;
            if (inString && c == '\\' && at < text.size())
            {
                out += text[at++];
            }
            else if (c == '"')
            {
                inString = !inString;
            }
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && text[end] != '\0' && std::strchr("0123456789+-.eE", text[end]) != nullptr)
        {
            ++end;
        }
        const std::string_view token = text.substr(at, end - at);
        double value = 0;
        const auto [parsedEnd, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        bool fits = error == std::errc() && parsedEnd == token.data() + token.size();
        if (error == std::errc::result_out_of_range && IsNumberBeyondParserBounds(token) &&
            LeadingDecimalExponent(token) < 0)
        {
            // Too small to be told from zero: zero, as RawNumber reads it.
            value = token[0] == '-' ? -0.0 : 0.0;
            fits = true;
        }
        char shortest[32];
        std::to_chars_result written{shortest, std::errc()};
        if (fits && IsNumberBeyondParserBounds(token))
        {
            written = std::to_chars(shortest, shortest + sizeof shortest, value);
        }
        if (written.ec == std::errc() && written.ptr != shortest)
        {
            rewrites.push_back({out.size(), static_cast<std::size_t>(written.ptr - shortest), at, token.size()});
            out.append(shortest, written.ptr);
        }
        else
        {
            out.append(token);
        }
        at = end;
    }
    return out;
}

std::size_t GivenOffset(std::size_t offset, const std::vector<NumberRewrite>& rewrites)
{
    std::size_t given = offset;
    for (const NumberRewrite& rewrite : rewrites)
    {
        if (offset < rewrite.at)
        {
            break;
        }
        if (offset < rewrite.at + rewrite.length)
        {
            return rewrite.givenAt;
        }
        given = offset - (rewrite.at + rewrite.length) + (rewrite.givenAt + rewrite.givenLength);
    }
    return given;
}

UnknownElement Parse(std::string_view text)
{
    if (text.size() > kMaxTextBytes)
    {
        throw ParseException("The text is 4 GiB or more.", 0);
    }
    UnknownElement document;
    std::string reason;
    std::size_t offset = 0;
    rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
    if (ParseText(text, document, reason, offset, code))
    {
        return document;
    }
    if (code == rapidjson::kParseErrorNumberTooBig)
    {
        std::vector<NumberRewrite> rewrites;
        const std::string rewritten = RewriteBigNumbers(text, rewrites);
        if (!rewrites.empty())
        {
            if (ParseText(rewritten, document, reason, offset, code))
            {
                return document;
            }
            offset = GivenOffset(offset, rewrites);
        }
    }
    throw ParseException(reason, offset);
}

std::string ReadAll(std::istream& stream)
{
    std::string text;
    char chunk[65536];
    while (stream)
    {
        stream.read(chunk, sizeof chunk);
        const auto count = static_cast<std::size_t>(stream.gcount());
        if (text.size() + count > kMaxTextBytes)
        {
            throw ParseException("The text is 4 GiB or more.", 0);
        }
        text.append(chunk, count);
    }
    if (stream.bad())
    {
        throw ParseException("The stream failed while the text was read.", text.size());
    }
    return text;
}

std::size_t FirstNonBlank(std::string_view text)
{
    const std::size_t at = text.find_first_not_of(" \t\r\n");
    return at == std::string_view::npos ? 0 : at;
}

Object RequireObject(UnknownElement&& document, std::string_view text)
{
    if (Object* object = document.GetIfObject())
    {
        return std::move(*object);
    }
    throw ParseException(std::string("The document is ") + (document.IsArray() ? "an " : "a ") +
                             KindName(document.GetKind()) + ", not an object.",
                         FirstNonBlank(text));
}
} // namespace

ParseException::ParseException(const std::string& reason, std::size_t offset)
    : Exception(DescribeOffset(reason, offset)), m_reason(reason), m_offset(offset)
{
}

UnknownElement Read(std::string_view text)
{
    return Parse(text);
}

UnknownElement Read(std::istream& stream)
{
    return Parse(ReadAll(stream));
}

Object ReadObject(std::string_view text)
{
    return RequireObject(Parse(text), text);
}

Object ReadObject(std::istream& stream)
{
    const std::string text = ReadAll(stream);
    return RequireObject(Parse(text), text);
}
} // namespace json
