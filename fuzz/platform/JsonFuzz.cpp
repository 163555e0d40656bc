// The JSON reader and document model: every text is read by json::Read and by a small
// strict reader of our own (RFC 8259, the depth limit, strtod for numbers); both must
// accept the same texts and give the same values. A document read is then walked,
// copied, compared, written and read again: the copy and the re-read must be equal, the
// written text a fixed point.
#include "fuzz/FuzzInput.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

namespace
{
// The model's value, written as a canonical text: n t f, d<bits of the double>,
// s<length>:<bytes>, [..], {name value ..}.
class ModelReader
{
public:
    // Keeps only a view, so the caller's bytes must outlive the reader. The cursor is not reset,
    // so one reader reads one text.
    explicit ModelReader(std::string_view text) : m_text(text) {}

    // Accepts one value with blanks around it, and only if the cursor then stands at the end, so
    // "1 2" is refused. After false, out may hold a half-written value and must not be used.
    bool Read(std::string& out)
    {
        SkipBlanks();
        if (!Value(out, 0))
        {
            return false;
        }
        SkipBlanks();
        return m_at == m_text.size();
    }

private:
    bool AtEnd() const { return m_at >= m_text.size(); }
    // Gives 0 at the end, which no rule of the grammar accepts, so callers can compare characters
    // without testing for the end first. A zero byte in the text looks the same and is refused
    // too.
    unsigned char Peek() const { return AtEnd() ? 0 : static_cast<unsigned char>(m_text[m_at]); }

    void SkipBlanks()
    {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
        {
            ++m_at;
        }
    }

    // The view's substr is cut at the end of the text, so a short "nul" compares unequal instead
    // of being read past its end.
    bool Literal(const char* word)
    {
        const std::size_t length = std::strlen(word);
        if (m_text.substr(m_at, length) != word)
        {
            return false;
        }
        m_at += length;
        return true;
    }

    // The first character decides the kind, and whatever is not recognised falls to Number, which
    // refuses it. Blanks must be skipped by the caller. depth counts the containers around the
    // value. The mark goes out before the word is checked, which does no harm because a failure
    // discards the whole output.
    bool Value(std::string& out, std::size_t depth)
    {
        switch (Peek())
        {
        case 'n':
            out += 'n';
            return Literal("null");
        case 't':
            out += 't';
            return Literal("true");
        case 'f':
            out += 'f';
            return Literal("false");
        case '"':
            return String(out);
        case '[':
            // The outermost container gets depth 1, so kMaxDepth nested containers pass and one
            // more is refused.
            return Array(out, depth + 1);
        case '{':
            return Object(out, depth + 1);
        default:
            return Number(out);
        }
    }

    bool Array(std::string& out, std::size_t depth)
    {
        if (depth > json::kMaxDepth)
        {
            return false;
        }
        ++m_at;
        out += '[';
        SkipBlanks();
        // The empty array needs its own exit, because the loop demands a value first. That demand
        // also refuses "[1,]": after the comma, Value meets ']' and Number finds no digit.
        if (Peek() == ']')
        {
            ++m_at;
            out += ']';
            return true;
        }
        for (;;)
        {
            SkipBlanks();
            if (!Value(out, depth))
            {
                return false;
            }
            SkipBlanks();
            if (Peek() == ']')
            {
                ++m_at;
                out += ']';
                return true;
            }
            if (Peek() != ',')
            {
                return false;
            }
            ++m_at;
        }
    }

    // Writes names and values in text order with nothing between them: {"a":1} becomes
    // {s1:ad4607182418800017408;}. Repeated names are kept, so the document must keep them too in
    // order to match.
    bool Object(std::string& out, std::size_t depth)
    {
        if (depth > json::kMaxDepth)
        {
            return false;
        }
        ++m_at;
        out += '{';
        SkipBlanks();
        if (Peek() == '}')
        {
            ++m_at;
            out += '}';
            return true;
        }
        for (;;)
        {
            SkipBlanks();
            // The quote has to be tested here, because String steps over its first byte without
            // looking at it.
            if (Peek() != '"' || !String(out))
            {
                return false;
            }
            SkipBlanks();
            if (Peek() != ':')
            {
                return false;
            }
            ++m_at;
            SkipBlanks();
            if (!Value(out, depth))
            {
                return false;
            }
            SkipBlanks();
            if (Peek() == '}')
            {
                ++m_at;
                out += '}';
                return true;
            }
            if (Peek() != ',')
            {
                return false;
            }
            ++m_at;
        }
    }

    bool Digits()
    {
        const std::size_t start = m_at;
        while (Peek() >= '0' && Peek() <= '9')
        {
            ++m_at;
        }
        return m_at > start;
    }

    // Walks the grammar by hand before converting, since strtod alone would also take forms such
    // as "+1", ".5", "0x10" or "inf", which JSON does not allow.
    bool Number(std::string& out)
    {
        const std::size_t start = m_at;
        if (Peek() == '-')
        {
            ++m_at;
        }
        // A leading zero stands alone. For "01" the number ends after the 0, and the 1 left over
        // is refused by whoever expects a comma, a bracket or the end.
        if (Peek() == '0')
        {
            ++m_at;
        }
        else if (!Digits())
        {
            return false;
        }
        if (Peek() == '.')
        {
            ++m_at;
            if (!Digits())
            {
                return false;
            }
        }
        if (Peek() == 'e' || Peek() == 'E')
        {
            ++m_at;
            if (Peek() == '+' || Peek() == '-')
            {
                ++m_at;
            }
            if (!Digits())
            {
                return false;
            }
        }
        // strtod needs a terminated string and the view has no terminator, so the token is copied.
        const std::string token(m_text.substr(start, m_at - start));
        errno = 0;
        const double value = std::strtod(token.c_str(), nullptr);
        // "1e999" turns into infinity and is refused; a number too small for a double, such as
        // "1e-999", is not infinite and passes.
        if (std::isinf(value))
        {
            return false; // beyond the range of a double
        }
        AppendNumber(out, value);
        return true;
    }

    static int HexValue(unsigned char c)
    {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    }

    // Reads four digits of either case, the highest first: "00e9" gives 233. *out is written only
    // on success, so a caller must not read it after false.
    bool Hex4(unsigned* out)
    {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int digit = HexValue(Peek());
            if (digit < 0)
            {
                return false;
            }
            value = value * 16 + static_cast<unsigned>(digit);
            ++m_at;
        }
        *out = value;
        return true;
    }

    // Expects a code point up to 0x10FFFF that is not a surrogate; String makes sure of both. For
    // example, 0x20AC takes the three-byte branch and gives E2 82 AC.
    static void PutUtf8(std::string& text, unsigned cp)
    {
        if (cp < 0x80)
        {
            text += static_cast<char>(cp);
        }
        else if (cp < 0x800)
        {
            text += static_cast<char>(0xC0 | (cp >> 6));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        }
        else if (cp < 0x10000)
        {
            text += static_cast<char>(0xE0 | (cp >> 12));
            text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        }
        else
        {
            text += static_cast<char>(0xF0 | (cp >> 18));
            text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // One strict UTF-8 character of a raw string byte sequence.
    bool RawCharacter(std::string& text)
    {
        const unsigned char lead = Peek();
        std::size_t length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // The lead byte gives the length. C0 and C1 are left out because they could only start
        // overlong forms, and a stray continuation byte, 80 to BF, ends in the refusal below.
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            // The second byte has a narrower range after some leads: E0 needs at least A0, or the
            // form would be overlong, and ED at most 9F, or it would encode a surrogate.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            // Likewise F0 needs at least 90 to avoid an overlong form, and F4 at most 8F to stay
            // within 0x10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        else
        {
            return false;
        }
        // Must come before the loop, which indexes the view without a bounds check.
        if (m_text.size() - m_at < length)
        {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k)
        {
            const auto c = static_cast<unsigned char>(m_text[m_at + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
            {
                return false;
            }
        }
        text.append(m_text.substr(m_at, length));
        m_at += length;
        return true;
    }

    // Serves both string values and member names. The decoded text is gathered apart from out,
    // because its length has to be written in front of it.
    bool String(std::string& out)
    {
        ++m_at;
        std::string text;
        for (;;)
        {
            if (AtEnd())
            {
                return false;
            }
            const unsigned char c = Peek();
            if (c == '"')
            {
                ++m_at;
                break;
            }
            // Control characters must be escaped in JSON, so a raw line end or tab inside a string
            // is refused.
            if (c < 0x20)
            {
                return false;
            }
            if (c >= 0x80)
            {
                if (!RawCharacter(text))
                {
                    return false;
                }
                continue;
            }
            ++m_at;
            if (c != '\\')
            {
                text += static_cast<char>(c);
                continue;
            }
            const unsigned char e = Peek();
            // If the text ends right after the backslash, this moves the cursor past the end. The
            // default case then returns false before the cursor is used again.
            ++m_at;
            switch (e)
            {
            case '"': text += '"'; break;
            case '\\': text += '\\'; break;
            case '/': text += '/'; break;
            case 'b': text += '\b'; break;
            case 'f': text += '\f'; break;
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            case 't': text += '\t'; break;
            case 'u':
            {
                unsigned cp;
                if (!Hex4(&cp))
                {
                    return false;
                }
                // A low surrogate is valid only as the second half of a pair, which is read below,
                // so one met here has no partner.
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                {
                    return false;
                }
                if (cp >= 0xD800 && cp <= 0xDBFF)
                {
                    unsigned low;
                    // The order matters: each comma expression advances only after the previous
                    // character matched, and low is compared only once Hex4 has set it.
                    if (Peek() != '\\' || (++m_at, Peek() != 'u') || (++m_at, !Hex4(&low)) || low < 0xDC00 ||
                        low > 0xDFFF)
                    {
                        return false;
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                PutUtf8(text, cp);
                break;
            }
            default:
                return false;
            }
        }
        // The length in front keeps content apart from structure: the string "]" becomes s1:] and
        // cannot be taken for the end of an array.
        out += 's' + std::to_string(text.size()) + ':' + text;
        return true;
    }

    std::string_view m_text;
    // Offset of the next unread byte. It only moves forward; no rule backtracks.
    std::size_t m_at = 0;

public:
    // Shared with Canonical, so both sides write numbers alike. Bits are compared instead of
    // values because 0 and -0 are equal as doubles but differ here.
    static void AppendNumber(std::string& out, double value)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        out += 'd' + std::to_string(bits) + ';';
    }
};

// The document in the model's canonical text; also checks Find against the members.
void Canonical(const json::UnknownElement& element, std::string& out, std::size_t depth)
{
    // The root counts as 0, so a scalar inside kMaxDepth containers sits at depth kMaxDepth. The
    // check also stops the recursion if the reader let deeper nesting through.
    FUZZ_CHECK(depth <= json::kMaxDepth + 1);
    switch (element.GetKind())
    {
    case json::KIND_NULL:
        out += 'n';
        return;
    case json::KIND_BOOLEAN:
        out += element.AsBoolean() ? 't' : 'f';
        return;
    case json::KIND_NUMBER:
        ModelReader::AppendNumber(out, element.AsNumber());
        return;
    case json::KIND_STRING:
        out += 's' + std::to_string(element.AsString().size()) + ':' + element.AsString();
        return;
    case json::KIND_ARRAY:
        out += '[';
        for (const json::UnknownElement& item : element.AsArray())
        {
            Canonical(item, out, depth + 1);
        }
        out += ']';
        return;
    case json::KIND_OBJECT:
    {
        const json::Object& object = element.AsObject();
        out += '{';
        for (const json::Member& member : object)
        {
            out += 's' + std::to_string(member.name.size()) + ':' + member.name;
            Canonical(member.element, out, depth + 1);
            // Find gives the first member of that name.
            const json::UnknownElement* found = object.Find(member.name);
            FUZZ_CHECK(found != nullptr);
            // Compares addresses, not values: in {"a":1,"a":2} both rounds must find the element
            // holding 1, inside the object itself and not in a copy.
            for (const json::Member& earlier : object)
            {
                if (earlier.name == member.name)
                {
                    FUZZ_CHECK(found == &earlier.element);
                    break;
                }
            }
        }
        out += '}';
        return;
    }
    }
    // Each case above returns, so this is reached only by a kind outside the enumerated ones.
    FUZZ_CHECK(false);
}
} // namespace

// The model judges the text first, so its verdict is ready whether json::Read throws or returns.
// Checks after the catch work on a text that both readers accepted.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string model;
    const bool modelOk = ModelReader(text).Read(model);

    json::UnknownElement document;
    try
    {
        // Only a ParseException counts as a refusal; another exception type escapes and ends the
        // run as a failure.
        document = json::Read(text);
    }
    catch (const json::ParseException& error)
    {
        FUZZ_CHECK(!modelOk);
        // The offset may equal size, as when the text breaks off too early.
        FUZZ_CHECK(error.Offset() <= size);
        FUZZ_CHECK(!error.Reason().empty());
        return 0;
    }
    FUZZ_CHECK(modelOk);
    std::string canonical;
    Canonical(document, canonical, 0);
    FUZZ_CHECK(canonical == model);

    // A stream gives the same document.
    std::istringstream stream{std::string(text)};
    FUZZ_CHECK(json::Read(stream) == document);

    // ReadObject takes objects only.
    bool isObject = false;
    try
    {
        const json::Object object = json::ReadObject(text);
        // Set before the comparison, so the check after the catch tests both directions: an object
        // must be returned, and another kind of root must throw.
        isObject = true;
        FUZZ_CHECK(document.IsObject() && object == document.AsObject());
    }
    catch (const json::Exception&)
    {
    }
    FUZZ_CHECK(isObject == document.IsObject());

    // Copy, compare, write and read again.
    const json::UnknownElement copy = document;
    FUZZ_CHECK(copy == document);
    const std::string written = json::Write(document);
    // Not inside a try: the writer's output has to be readable, and an exception here is a
    // failure.
    const json::UnknownElement reread = json::Read(written);
    FUZZ_CHECK(reread == document);
    std::string rereadCanonical;
    Canonical(reread, rereadCanonical, 0);
    FUZZ_CHECK(rereadCanonical == canonical); // the bits of every number, -0 included
    FUZZ_CHECK(json::Write(reread) == written);

    // A change is seen by the comparison; a move leaves null behind.
    json::UnknownElement changed = copy;
    // Works on a copy so that document stays as the reference. An array or object grows by one
    // null, while a scalar is replaced by an empty array, which differs in kind.
    if (changed.IsArray())
    {
        changed.AsArray().Append(nullptr);
    }
    else if (changed.IsObject())
    {
        // The comparison below relies on Append adding a member even when the object already has
        // one with an empty name.
        changed.AsObject().Append("", nullptr);
    }
    else
    {
        changed = json::Array();
    }
    FUZZ_CHECK(!(changed == document));
    json::UnknownElement moved = std::move(changed);
    // Reads the moved-from element on purpose: it must be null, and the moved value must still
    // differ from document, so the change travelled with it.
    FUZZ_CHECK(changed.IsNull() && !(moved == document));
    return 0;
}
