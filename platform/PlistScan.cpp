// The root dictionary's keys of a property list, scanned without allocation.
#include "platform/PlistScan.h"

#include "platform/RegularOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace Halvorne::Platform
{
namespace
{
// Scans XML property lists byte by byte and copies the string and integer values of the asked root
// keys into the caller's fields. The text and file entry points feed a Scanner through Push until
// Ended, then take the verdict from Finish, which empties the fields if the scan did not succeed.
// Inside, Push evens out line ends, Lex splits the markup, and StartTag, EndTag and Character act
// on a stack of element roles. The buffers have fixed sizes, so overlong text is cut or refused.
// ReadPlistIntegerText separately turns an integer's text into a number.
constexpr std::size_t kKeyBytes = 64;
// Holds 15 characters of a tag name, ample for the names compared here, of which "integer" is the
// longest.
constexpr std::size_t kNameBytes = 16;
// Holds 11 characters between '&' and ';', enough for "#x10FFFF" with a few leading zeros.
constexpr std::size_t kEntityBytes = 12;
constexpr std::size_t kReadBytes = 1024;
constexpr char kCdataOpen[] = "CDATA[";
constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads the text one byte at a time: line ends are made "\n" first (as XML reads them),
// then the markup is split into tags, character data, comments, character data
// sections, processing instructions and declarations; the tags drive what is kept.
class Scanner
{
public:
    // The fields are cleared up front, so a key the text does not hold reads as absent and not as
    // an old answer.
    Scanner(PlistField* fields, std::size_t count) : m_fields(fields), m_count(count)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            Clear(fields[i]);
        }
    }

    // False once the scan has failed; Ended() once the root has closed.
    bool Push(unsigned char byte)
    {
        if (m_failed)
        {
            return false;
        }
        // Concerns only the first bytes. A text starting with '<' matches nothing, so the position
        // jumps to 3 and the byte goes on to Lex.
        if (m_position < sizeof kByteOrderMark)
        {
            // A byte order mark at the start is passed over; a part of one is an error.
            if (m_bomMatched == m_position && byte == kByteOrderMark[m_position])
            {
                ++m_bomMatched;
                ++m_position;
                return true;
            }
            if (m_bomMatched != 0)
            {
                return Fail();
            }
            m_position = sizeof kByteOrderMark;
        }
        const char c = static_cast<char>(byte);
        // The line end is passed on at once and the return remembered, so in "\r\n" the '\n' is
        // dropped and one line end results. A lone '\r' also gives one.
        if (c == '\r')
        {
            m_afterReturn = true;
            return Lex('\n');
        }
        if (c == '\n' && m_afterReturn)
        {
            m_afterReturn = false;
            return true;
        }
        m_afterReturn = false;
        return Lex(c);
    }

    // True after a failure too, so the feeding loops need a single test and can ignore what Push
    // returns.
    [[nodiscard]] bool Ended() const { return m_ended || m_failed; }
    // Lets the reader of the bytes fail the scan from outside; Finish then clears the fields.
    void Abandon() { m_failed = true; }

    // Fields are written while the scan runs, so a text that breaks off or fails later may already
    // have filled some. They are cleared here unless the plist element was closed and its root was
    // a dictionary.
    bool Finish()
    {
        const bool answered = !m_failed && m_ended && m_rootIsDictionary;
        if (!answered)
        {
            for (std::size_t i = 0; i < m_count; ++i)
            {
                Clear(m_fields[i]);
            }
        }
        return answered;
    }

private:
    // What the next character means. The state lives in the Scanner between calls, so a tag or
    // reference may be split across two reads of the file.
    enum State
    {
        STATE_TEXT,
        STATE_OPEN,       // after '<'
        STATE_NAME,       // a start tag's name
        STATE_ATTRIBUTES, // the rest of a start tag
        STATE_QUOTED,     // an attribute value
        STATE_END_NAME,   // an end tag's name
        STATE_END_REST,   // blanks before an end tag's '>'
        STATE_BANG,       // after "<!"
        STATE_BANG_DASH,  // after "<!-"
        STATE_COMMENT,
        STATE_CDATA_OPEN, // after "<![", matching "CDATA["
        STATE_CDATA,
        STATE_INSTRUCTION, // after "<?"
        STATE_DECLARATION, // after "<!" and a letter
        STATE_DECLARATION_QUOTED,
        STATE_ENTITY, // after '&'
    };

    // The part an open element plays. Roles are stacked in m_roles, and the innermost one decides
    // where character data goes and which elements may follow.
    enum Role : unsigned char
    {
        ROLE_PLIST,
        ROLE_ROOT,  // the root dictionary
        ROLE_KEY,   // a key of the root dictionary
        ROLE_FIELD, // the value of an asked key, kept
        ROLE_SKIP,  // anything else
    };

    // The caller's key is left as it is, since FindField still needs it.
    static void Clear(PlistField& field)
    {
        field.kind = PLISTFIELD_ABSENT;
        field.text[0] = '\0';
        field.cut = false;
    }

    // The failure is sticky: Push refuses further bytes. Returning false lets callers write
    // "return Fail()".
    bool Fail()
    {
        m_failed = true;
        return false;
    }

    // Takes one step of the state machine for one character; false means that the scan has failed.
    // Tags take effect at their '>', references at their ';'.
    bool Lex(char c)
    {
        switch (m_state)
        {
        case STATE_TEXT:
            if (c == '<')
            {
                m_state = STATE_OPEN;
                return true;
            }
            if (c == '&')
            {
                m_entityLength = 0;
                m_state = STATE_ENTITY;
                return true;
            }
            return Character(c);
        case STATE_OPEN:
            // Start and end tags share the name buffer, so it is emptied at each '<'.
            m_nameLength = 0;
            m_nameLong = false;
            if (c == '/')
            {
                m_state = STATE_END_NAME;
                return true;
            }
            if (c == '!')
            {
                m_state = STATE_BANG;
                return true;
            }
            if (c == '?')
            {
                m_question = false;
                m_state = STATE_INSTRUCTION;
                return true;
            }
            if (IsBlank(c) || c == '>' || c == '<' || c == '=' || c == '&')
            {
                return Fail();
            }
            m_state = STATE_NAME;
            return NameCharacter(c);
        case STATE_NAME:
            if (IsBlank(c) || c == '/')
            {
                // In "<true/>" the slash comes straight after the name and may already be the
                // closing one.
                m_slash = c == '/';
                m_state = STATE_ATTRIBUTES;
                return true;
            }
            if (c == '>')
            {
                return StartTag(false);
            }
            return NameCharacter(c);
        case STATE_ATTRIBUTES:
            if (c == '>')
            {
                // The slash counts only if it was the last character before '>' other than blanks.
                return StartTag(m_slash);
            }
            if (c == '"' || c == '\'')
            {
                // The quote is remembered so that a '>' or the other kind of quote within the
                // value does not end it.
                m_quote = c;
                m_state = STATE_QUOTED;
            }
            if (!IsBlank(c))
            {
                m_slash = c == '/';
            }
            return true;
        case STATE_QUOTED:
            if (c == m_quote)
            {
                // A slash before the value no longer counts; one after it still can.
                m_slash = false;
                m_state = STATE_ATTRIBUTES;
            }
            return true;
        case STATE_END_NAME:
            if (c == '>')
            {
                return EndTag();
            }
            if (IsBlank(c))
            {
                m_state = STATE_END_REST;
                return true;
            }
            return NameCharacter(c);
        case STATE_END_REST:
            if (c == '>')
            {
                return EndTag();
            }
            return IsBlank(c) ? true : Fail();
        case STATE_BANG:
            if (c == '-')
            {
                m_state = STATE_BANG_DASH;
                return true;
            }
            if (c == '[')
            {
                m_matched = 0;
                m_state = STATE_CDATA_OPEN;
                return true;
            }
            // The character is lexed again as part of the declaration, so a quote, '[' or '>'
            // directly after "<!" gets its proper meaning.
            m_state = STATE_DECLARATION;
            return Lex(c);
        case STATE_BANG_DASH:
            if (c != '-')
            {
                return Fail();
            }
            // The two dashes of the opening are not counted, so "<!-->" does not close itself.
            m_dashes = 0;
            m_state = STATE_COMMENT;
            return true;
        case STATE_COMMENT:
            // Two dashes or more directly before '>' end the comment; any other character starts
            // the count again.
            if (c == '>' && m_dashes >= 2)
            {
                m_state = STATE_TEXT;
            }
            m_dashes = c == '-' ? m_dashes + 1 : 0;
            return true;
        case STATE_CDATA_OPEN:
            if (c != kCdataOpen[m_matched])
            {
                return Fail();
            }
            if (++m_matched == sizeof kCdataOpen - 1)
            {
                m_brackets = 0;
                m_state = STATE_CDATA;
            }
            return true;
        case STATE_CDATA:
            if (c == ']')
            {
                // Brackets are held back, as they may belong to the closing "]]>".
                ++m_brackets;
                return true;
            }
            if (c == '>' && m_brackets >= 2)
            {
                m_state = STATE_TEXT;
                // Only the last two brackets belong to the end: "a]]]>" holds three back and gives
                // the text "a]".
                return Brackets(m_brackets - 2);
            }
            // The held brackets turned out to be text and must go out before c to keep the order.
            return Brackets(m_brackets) && Character(c);
        case STATE_INSTRUCTION:
            if (c == '>' && m_question)
            {
                m_state = STATE_TEXT;
            }
            // Remembers only the character just before, so '?' and '>' must be adjacent to close
            // the instruction.
            m_question = c == '?';
            return true;
        case STATE_DECLARATION:
            if (c == '"' || c == '\'')
            {
                m_quote = c;
                m_state = STATE_DECLARATION_QUOTED;
                return true;
            }
            if (c == '[' || c == '<')
            {
                return Fail(); // an internal subset may define entities
            }
            if (c == '>')
            {
                m_state = STATE_TEXT;
            }
            return true;
        case STATE_DECLARATION_QUOTED:
            // Within quotes, as in a document type's identifiers, '>' and '[' have no meaning.
            if (c == m_quote)
            {
                m_state = STATE_DECLARATION;
            }
            return true;
        case STATE_ENTITY:
            if (c == ';')
            {
                m_state = STATE_TEXT;
                return Entity();
            }
            // One byte stays free for the terminator Entity writes. This also stops a bare '&'
            // from swallowing the text after it.
            if (m_entityLength + 1 >= kEntityBytes)
            {
                return Fail();
            }
            m_entity[m_entityLength++] = c;
            return true;
        }
        return Fail();
    }

    bool NameCharacter(char c)
    {
        if (c == '<' || c == '&' || c == '"' || c == '\'' || c == '=')
        {
            return Fail();
        }
        // The surplus of a long name is dropped but noted, so that NameIs cannot take the cut name
        // for a known one. Such an element is still allowed where anything is skipped.
        if (m_nameLength + 1 < kNameBytes)
        {
            m_name[m_nameLength++] = c;
        }
        else
        {
            m_nameLong = true;
        }
        return true;
    }

    // Hands back as text the brackets held during a character data section, and resets the count
    // for the next run.
    bool Brackets(unsigned count)
    {
        m_brackets = 0;
        for (unsigned i = 0; i < count; ++i)
        {
            if (!Character(']'))
            {
                return false;
            }
        }
        return true;
    }

    // A reference's text to UTF-8: the five predefined names and character numbers.
    bool Entity()
    {
        m_entity[m_entityLength] = '\0';
        static const struct
        {
            const char* name;
            char value;
        } named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& entry : named)
        {
            if (std::strcmp(m_entity, entry.name) == 0)
            {
                return Character(entry.value);
            }
        }
        // Any other name would need a definition from a document type, which this scanner does not
        // read.
        if (m_entity[0] != '#')
        {
            return Fail();
        }
        const bool hex = m_entity[1] == 'x';
        const char* digit = m_entity + (hex ? 2 : 1);
        // Refuses "&#;" and "&#x;", which hold no digit.
        if (*digit == '\0')
        {
            return Fail();
        }
        unsigned long code = 0;
        for (; *digit; ++digit)
        {
            const char d = *digit;
            unsigned value = 0;
            if (d >= '0' && d <= '9')
            {
                value = static_cast<unsigned>(d - '0');
            }
            else if (hex && d >= 'a' && d <= 'f')
            {
                value = static_cast<unsigned>(d - 'a' + 10);
            }
            else if (hex && d >= 'A' && d <= 'F')
            {
                value = static_cast<unsigned>(d - 'A' + 10);
            }
            else
            {
                return Fail();
            }
            code = code * (hex ? 16 : 10) + value;
            // Tested after each digit, so code stays small enough that the next multiplication
            // cannot overflow, however many digits follow.
            if (code > 0x10FFFF)
            {
                return Fail();
            }
        }
        // A zero would end the kept C string early, and surrogates are not characters of their
        // own.
        if (code == 0 || (code >= 0xD800 && code <= 0xDFFF))
        {
            return Fail();
        }
        char bytes[4];
        int length = 0;
        // The ranges give one to four bytes of UTF-8. "&#xE9;" falls in the second: 0xC0 | 3 and
        // 0x80 | 0x29 make C3 A9. "&#x20AC;" falls in the third and makes E2 82 AC.
        if (code < 0x80)
        {
            bytes[length++] = static_cast<char>(code);
        }
        else if (code < 0x800)
        {
            bytes[length++] = static_cast<char>(0xC0 | (code >> 6));
            bytes[length++] = static_cast<char>(0x80 | (code & 0x3F));
        }
        else if (code < 0x10000)
        {
            bytes[length++] = static_cast<char>(0xE0 | (code >> 12));
            bytes[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes[length++] = static_cast<char>(0x80 | (code & 0x3F));
        }
        else
        {
            bytes[length++] = static_cast<char>(0xF0 | (code >> 18));
            bytes[length++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            bytes[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes[length++] = static_cast<char>(0x80 | (code & 0x3F));
        }
        for (int i = 0; i < length; ++i)
        {
            if (!Character(bytes[i]))
            {
                return false;
            }
        }
        return true;
    }

    // The name buffer carries no terminator, hence the comparison by length.
    [[nodiscard]] bool NameIs(const char* name) const
    {
        return !m_nameLong && std::strlen(name) == m_nameLength &&
               std::memcmp(m_name, name, m_nameLength) == 0;
    }

    // A key cut to its buffer never matches, as its kept part could equal a shorter asked key. If
    // the caller asks for a key twice, the first field gets the answer.
    PlistField* FindField() const
    {
        if (m_keyLong)
        {
            return nullptr;
        }
        for (std::size_t i = 0; i < m_count; ++i)
        {
            if (m_fields[i].key && std::strcmp(m_fields[i].key, m_key) == 0)
            {
                return &m_fields[i];
            }
        }
        return nullptr;
    }

    // Gives the new element its role from that of its parent and pushes it. Within the root
    // dictionary, m_haveKey enforces that keys and values alternate.
    bool StartTag(bool empty)
    {
        m_state = STATE_TEXT;
        if (m_ended)
        {
            return Fail(); // nothing may follow the root
        }
        // m_roles has kMaxPlistDepth + 1 entries, so a depth equal to kMaxPlistDepth may still be
        // pushed and anything beyond would write past the array.
        if (m_depth > static_cast<unsigned>(kMaxPlistDepth))
        {
            return Fail();
        }
        Role role = ROLE_SKIP;
        if (m_depth == 0)
        {
            if (!NameIs("plist"))
            {
                return Fail();
            }
            role = ROLE_PLIST;
        }
        else
        {
            switch (m_roles[m_depth - 1])
            {
            case ROLE_PLIST:
                // The plist element holds a single value; a second one fails the scan.
                if (m_rootSeen)
                {
                    return Fail();
                }
                m_rootSeen = true;
                m_rootIsDictionary = NameIs("dict");
                // A root of another type is skipped through to its end, and Finish then answers
                // false.
                role = m_rootIsDictionary ? ROLE_ROOT : ROLE_SKIP;
                break;
            case ROLE_ROOT:
                if (NameIs("key"))
                {
                    // Two keys in a row: the first one has no value.
                    if (m_haveKey)
                    {
                        return Fail();
                    }
                    m_keyLength = 0;
                    m_keyLong = false;
                    role = ROLE_KEY;
                    break;
                }
                if (!m_haveKey)
                {
                    return Fail();
                }
                // The key is used up by this value whether or not it was asked for.
                m_haveKey = false;
                m_field = FindField();
                if (m_field != nullptr)
                {
                    // A repeated key starts over, so the last value wins and nothing of the
                    // earlier one remains.
                    Clear(*m_field);
                    m_valueLength = 0;
                    if (NameIs("string") || NameIs("integer"))
                    {
                        m_fieldKind = NameIs("string") ? PLISTFIELD_STRING : PLISTFIELD_INTEGER;
                        role = ROLE_FIELD;
                    }
                    else
                    {
                        // For a value such as <true/> or an array only its presence is recorded.
                        // It keeps ROLE_SKIP, and so do its children, so keys of nested
                        // dictionaries are not mistaken for root keys.
                        m_field->kind = PLISTFIELD_OTHER;
                    }
                }
                break;
            case ROLE_KEY:
            case ROLE_FIELD:
                return Fail(); // an element inside a text
            case ROLE_SKIP:
                break;
            }
        }
        m_roles[m_depth++] = role;
        // An empty element closes at once: "<string/>" gives a present but empty string.
        return empty ? EndTag() : true;
    }

    // Pops the innermost role and completes what its text was gathered for.
    bool EndTag()
    {
        m_state = STATE_TEXT;
        if (m_depth == 0)
        {
            return Fail();
        }
        switch (m_roles[--m_depth])
        {
        case ROLE_PLIST:
            // This ends the feeding loops, so bytes after the closing tag are not looked at.
            m_ended = true;
            break;
        case ROLE_KEY:
            m_key[m_keyLength] = '\0';
            m_haveKey = true;
            break;
        case ROLE_FIELD:
            m_field->text[m_valueLength] = '\0';
            // The kind is set only now, so a value whose end tag has not come still reads as
            // absent.
            m_field->kind = m_fieldKind;
            break;
        case ROLE_ROOT:
        case ROLE_SKIP:
            break;
        }
        return true;
    }

    // Adds a character to the key or value being read. Text elsewhere, such as the indentation
    // between elements, is dropped.
    bool Character(char c)
    {
        if (m_depth == 0)
        {
            return true;
        }
        const Role role = m_roles[m_depth - 1];
        if (role == ROLE_KEY)
        {
            if (m_keyLength + 1 < kKeyBytes)
            {
                m_key[m_keyLength++] = c;
            }
            else
            {
                // The rest of the key is passed over, but the flag keeps it from matching.
                m_keyLong = true;
            }
        }
        else if (role == ROLE_FIELD)
        {
            if (m_valueLength + 1 < kPlistFieldBytes)
            {
                m_field->text[m_valueLength++] = c;
            }
            else
            {
                // A long value is not a failure: its start is kept, and the caller learns of the
                // cut from the flag.
                m_field->cut = true;
            }
        }
        return true;
    }

    // Belongs to the caller and must outlive the Scanner, which writes into it directly.
    PlistField* m_fields;
    std::size_t m_count;
    State m_state = STATE_TEXT;
    bool m_failed = false;
    bool m_ended = false;
    bool m_afterReturn = false;
    // Not a general offset: it stops at 3, once the question of the byte order mark is settled.
    std::size_t m_position = 0;
    std::size_t m_bomMatched = 0;

    char m_name[kNameBytes] = {};
    std::size_t m_nameLength = 0;
    bool m_nameLong = false;
    bool m_slash = false;
    char m_quote = 0;
    char m_entity[kEntityBytes] = {};
    std::size_t m_entityLength = 0;
    unsigned m_dashes = 0;
    unsigned m_brackets = 0;
    std::size_t m_matched = 0;
    bool m_question = false;

    Role m_roles[kMaxPlistDepth + 1] = {};
    unsigned m_depth = 0;
    bool m_rootSeen = false;
    bool m_rootIsDictionary = false;
    char m_key[kKeyBytes] = {};
    std::size_t m_keyLength = 0;
    bool m_keyLong = false;
    // True between the end of a root key and the start of its value.
    bool m_haveKey = false;
    // Used for storing only while the innermost role is ROLE_FIELD.
    PlistField* m_field = nullptr;
    PlistFieldKind m_fieldKind = PLISTFIELD_ABSENT;
    std::size_t m_valueLength = 0;
};
} // namespace

bool ScanPlistText(const char* text, std::size_t size, PlistField* fields, std::size_t count)
{
    Scanner scanner(fields, count);
    for (std::size_t i = 0; i < size && !scanner.Ended(); ++i)
    {
        (void)scanner.Push(static_cast<unsigned char>(text[i]));
    }
    return scanner.Finish();
}

bool ScanPlistFile(const char* path, PlistField* fields, std::size_t count)
{
    // Constructed ahead of the checks, so the fields are cleared even when the path is null or the
    // file cannot be opened.
    Scanner scanner(fields, count);
    if (path == nullptr)
    {
        return scanner.Finish();
    }
    const int saved = errno;
    const int fd = OpenRegularFileAt(AT_FDCWD, path, O_RDONLY);
    struct stat status
    {
    };
    // The checks are made on the open descriptor, so they concern the very file that is read.
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<unsigned long long>(status.st_size) <= kMaxPlistScanBytes)
    {
        char chunk[kReadBytes];
        std::size_t total = 0;
        while (!scanner.Ended())
        {
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
            {
                continue;
            }
            // End of file and read errors both just stop the feeding; Finish refuses the result
            // unless the root had closed by then.
            if (got <= 0)
            {
                break;
            }
            total += static_cast<std::size_t>(got);
            // The size seen by fstat may be out of date, so the limit is applied again to the
            // bytes really read.
            if (total > kMaxPlistScanBytes)
            {
                scanner.Abandon(); // grown while read
                break;
            }
            for (ssize_t i = 0; i < got && !scanner.Ended(); ++i)
            {
                (void)scanner.Push(static_cast<unsigned char>(chunk[i]));
            }
        }
    }
    if (fd >= 0)
    {
        close(fd);
    }
    // Restored after close, which may change it too.
    errno = saved;
    return scanner.Finish();
}

// Accepts blanks, an optional sign, decimal digits and blanks again, and nothing else. The result
// is written only on success; a null out just checks the text.
bool ReadPlistIntegerText(const char* text, long long* out)
{
    if (text == nullptr)
    {
        return false;
    }
    while (IsBlank(*text))
    {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
    {
        ++text;
    }
    // At least one digit must directly follow the sign, so "-" and "- 5" are refused.
    if (*text < '0' || *text > '9')
    {
        return false;
    }
    unsigned long long magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
    {
        const unsigned digit = static_cast<unsigned>(*text - '0');
        // Keeps the magnitude at or below 2^63 = 9223372036854775808. After 922337203685477580 a
        // digit of 8 still passes, while for 9 the bound drops to 922337203685477579 and the
        // number is refused.
        if (magnitude > (static_cast<unsigned long long>(LLONG_MAX) + 1 - digit) / 10)
        {
            return false;
        }
        magnitude = magnitude * 10 + digit;
    }
    while (IsBlank(*text))
    {
        ++text;
    }
    // A magnitude of exactly 2^63 is in range only with a minus sign.
    if (*text != '\0' || (!negative && magnitude > static_cast<unsigned long long>(LLONG_MAX)))
    {
        return false;
    }
    // 2^63 has no positive long long to negate, so the minimum is given by name.
    if (out)
    {
        *out = negative ? (magnitude == static_cast<unsigned long long>(LLONG_MAX) + 1
                               ? LLONG_MIN
                               : -static_cast<long long>(magnitude))
                        : static_cast<long long>(magnitude);
    }
    return true;
}
} // namespace Halvorne::Platform
