/*
 * Turns XML property lists into trees of PlistValue and back. Reading takes a file's text through
 * expat into Reader, which keeps a stack of the open elements and hands each finished value to its
 * parent when the element ends. Writing walks the tree into text, puts that in a temporary file
 * and renames it over the old one. Scalars other than booleans stay text in both directions, so a
 * number is written back as it was read. Callers' values are replaced only when the whole reading
 * or building of text has succeeded.
 */
#include "platform/PropertyList.h"

#include "platform/RegularOpen.h"
#include "platform/RightsDrop.h"

#include <expat.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace Halvorne::Platform
{
PlistValue PlistValue::String(std::string text)
{
    return Scalar(KIND_STRING, std::move(text));
}

PlistValue PlistValue::Integer(long long value)
{
    return Scalar(KIND_INTEGER, std::to_string(value));
}

PlistValue PlistValue::Boolean(bool value)
{
    PlistValue result(KIND_BOOLEAN);
    result.m_boolean = value;
    return result;
}

PlistValue PlistValue::Array()
{
    return PlistValue(KIND_ARRAY);
}

PlistValue PlistValue::Scalar(Kind kind, std::string text)
{
    PlistValue result(kind);
    result.m_text = std::move(text);
    return result;
}

// Compares the keys in order, one by one. The pointer leads into this value's own entries, so it
// must not be used after the dictionary is changed or destroyed.
const PlistValue* PlistValue::Find(const std::string& key) const
{
    for (const Entry& entry : m_entries)
    {
        if (entry.first == key)
        {
            return &entry.second;
        }
    }
    return nullptr;
}

// A known key keeps its place and only its value changes, so rewriting a file does not reorder it;
// a new key goes to the end.
void PlistValue::Set(const std::string& key, PlistValue value)
{
    for (Entry& entry : m_entries)
    {
        if (entry.first == key)
        {
            entry.second = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(key, std::move(value));
}

namespace
{
struct ScalarTag
{
    const char* name;
    PlistValue::Kind kind;
};

// Used in both directions: Start looks up a kind by its element name, ScalarName a name by its
// kind. One row thus serves both reading and writing.
constexpr ScalarTag kScalarTags[] = {
    {"string", PlistValue::KIND_STRING}, {"integer", PlistValue::KIND_INTEGER}, {"real", PlistValue::KIND_REAL},
    {"date", PlistValue::KIND_DATE},     {"data", PlistValue::KIND_DATA},
};

// One open element while reading.
struct Frame
{
    enum Role
    {
        ROLE_PLIST,
        ROLE_KEY,
        ROLE_SCALAR,
        ROLE_BOOLEAN,
        ROLE_CONTAINER,
    };
    Role role;
    // For a scalar only the kind counts until End joins it with the collected text.
    PlistValue value;
    // Character data directly inside this element. Keys and scalars use it; for the other roles,
    // such as the blanks between a container's items, it is dropped with the frame.
    std::string text;
    bool haveKey = false; // a dictionary's key waiting for its value
    std::string key;
};

// Receives expat's callbacks for one document. Start decides whether an element may stand where it
// does and pushes a frame, OnText fills the top frame, and End pops it and stores the result in
// the one below. The first error is kept in m_error, and from then on Start and End do nothing.
class Reader
{
public:
    explicit Reader(PlistValue& out) : m_out(out) {}

    bool Parse(const std::string& xml, std::string& error)
    {
        // The encoding given here takes precedence over one declared in the document, so the text
        // is always read as UTF-8.
        XML_Parser parser = XML_ParserCreate("UTF-8");
        if (!parser)
        {
            error = "out of memory";
            return false;
        }
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &Reader::OnStart, &Reader::OnEnd);
        XML_SetCharacterDataHandler(parser, &Reader::OnText);
        m_parser = parser;
        // The text is handed over whole and marked as final, so expat also reports elements left
        // open at its end.
        const bool parsed = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
        // Fail stops the parser, which also makes XML_Parse return an error. Its reason is already
        // in m_error and must not be replaced by expat's general message about the abort.
        if (!parsed && m_error.empty())
        {
            m_error = std::string("malformed XML: ") + XML_ErrorString(XML_GetErrorCode(parser)) + " at line " +
                      std::to_string(XML_GetCurrentLineNumber(parser));
        }
        XML_ParserFree(parser);
        // An empty plist element is well-formed XML, so expat has no complaint; the lack of a
        // value shows only in m_done.
        if (parsed && m_error.empty() && !m_done)
        {
            m_error = "no value in the property list";
        }
        error = m_error;
        return error.empty();
    }

private:
    void Fail(const std::string& reason)
    {
        if (m_error.empty())
        {
            m_error = reason;
        }
        // The parser cannot be resumed after this. Expat may still deliver some callbacks, such as
        // the end of an empty element, which is why Start and End check m_error first.
        XML_StopParser(m_parser, XML_FALSE);
    }

    static void OnStart(void* data, const XML_Char* name, const XML_Char**)
    {
        static_cast<Reader*>(data)->Start(name);
    }
    static void OnEnd(void* data, const XML_Char*)
    {
        static_cast<Reader*>(data)->End();
    }
    static void OnText(void* data, const XML_Char* text, int length)
    {
        Reader& reader = *static_cast<Reader*>(data);
        if (!reader.m_stack.empty())
        {
            // Expat may deliver one run of text in several pieces, for instance around an entity
            // reference, so each is appended and the text is complete only at End.
            reader.m_stack.back().text.append(text, static_cast<std::size_t>(length));
        }
    }

    void Start(const char* name)
    {
        if (!m_error.empty())
        {
            return;
        }
        if (m_stack.empty())
        {
            if (std::strcmp(name, "plist") != 0 || m_done)
            {
                return Fail(std::string("unexpected <") + name + "> outside <plist>");
            }
            m_stack.push_back(Frame{Frame::ROLE_PLIST, {}, {}, false, {}});
            return;
        }
        // This reference is used only before a push: push_back may move the frames and leave it
        // dangling.
        Frame& parent = m_stack.back();
        if (parent.role != Frame::ROLE_PLIST && parent.role != Frame::ROLE_CONTAINER)
        {
            return Fail(std::string("<") + name + "> inside a scalar");
        }
        // The plist frame counts in the stack, so at most kMaxPlistDepth elements may be open
        // below it.
        if (m_stack.size() > static_cast<std::size_t>(kMaxPlistDepth))
        {
            return Fail("the property list nests too deeply");
        }
        const bool inDictionary =
            parent.role == Frame::ROLE_CONTAINER && parent.value.GetKind() == PlistValue::KIND_DICTIONARY;
        // Together with the check after it this makes keys and values alternate in a dictionary: a
        // key only when none is waiting, a value only when one is.
        if (std::strcmp(name, "key") == 0)
        {
            if (!inDictionary || parent.haveKey)
            {
                return Fail("<key> where a value belongs");
            }
            m_stack.push_back(Frame{Frame::ROLE_KEY, {}, {}, false, {}});
            return;
        }
        if (inDictionary && !parent.haveKey)
        {
            return Fail(std::string("<") + name + "> without its <key>");
        }
        if (parent.role == Frame::ROLE_PLIST && parent.haveKey)
        {
            return Fail("a second value in <plist>");
        }
        if (std::strcmp(name, "dict") == 0)
        {
            m_stack.push_back(Frame{Frame::ROLE_CONTAINER, PlistValue::Dictionary(), {}, false, {}});
            return;
        }
        if (std::strcmp(name, "array") == 0)
        {
            m_stack.push_back(Frame{Frame::ROLE_CONTAINER, PlistValue::Array(), {}, false, {}});
            return;
        }
        if (std::strcmp(name, "true") == 0 || std::strcmp(name, "false") == 0)
        {
            m_stack.push_back(Frame{Frame::ROLE_BOOLEAN, PlistValue::Boolean(name[0] == 't'), {}, false, {}});
            return;
        }
        for (const ScalarTag& tag : kScalarTags)
        {
            if (std::strcmp(name, tag.name) == 0)
            {
                m_stack.push_back(Frame{Frame::ROLE_SCALAR, PlistValue::Scalar(tag.kind, {}), {}, false, {}});
                return;
            }
        }
        Fail(std::string("unknown element <") + name + ">");
    }

    // Finishes the innermost element. A key is kept in its dictionary's frame until the value
    // arrives, a value goes into its parent, and the closing plist element passes the root to
    // m_out.
    void End()
    {
        if (!m_error.empty() || m_stack.empty())
        {
            return;
        }
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        if (frame.role == Frame::ROLE_PLIST)
        {
            m_done = frame.haveKey;
            if (m_done)
            {
                m_out = std::move(frame.value);
            }
            return;
        }
        // Only a plist frame can lie at the bottom of the stack, and that case has returned above,
        // so a parent is left here.
        Frame& parent = m_stack.back();
        if (frame.role == Frame::ROLE_KEY)
        {
            parent.key = std::move(frame.text);
            parent.haveKey = true;
            return;
        }
        PlistValue value = frame.role == Frame::ROLE_SCALAR ? PlistValue::Scalar(frame.value.GetKind(), std::move(frame.text))
                                                            : std::move(frame.value);
        if (parent.role == Frame::ROLE_PLIST)
        {
            parent.value = std::move(value);
            parent.haveKey = true; // marks the root value as read
        }
        else if (parent.value.GetKind() == PlistValue::KIND_DICTIONARY)
        {
            // Set replaces an earlier value, so a key given twice, first with 1 and then with 2,
            // ends up as 2.
            parent.value.Set(parent.key, std::move(value));
            parent.haveKey = false;
        }
        else
        {
            parent.value.Append(std::move(value));
        }
    }

    PlistValue& m_out;
    // Set by Parse so that Fail can stop the parser; it is freed before Parse returns.
    XML_Parser m_parser = nullptr;
    std::vector<Frame> m_stack;
    std::string m_error;
    bool m_done = false;
};

// Works on single characters, so the ampersand of an escape just added is not escaped again.
// Quotes can stay as they are because the text goes between tags, not into attributes.
void AppendEscaped(std::string& out, const std::string& text)
{
    for (char c : text)
    {
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
}

const char* ScalarName(PlistValue::Kind kind)
{
    for (const ScalarTag& tag : kScalarTags)
    {
        if (tag.kind == kind)
        {
            return tag.name;
        }
    }
    return "string";
}

// The depth is both the number of tabs and the guard on the recursion. On false, out already holds
// part of the text, so the caller must discard it.
bool WriteValue(const PlistValue& value, std::string& out, int depth)
{
    if (depth > kMaxPlistDepth)
    {
        return false;
    }
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    switch (value.GetKind())
    {
    case PlistValue::KIND_BOOLEAN:
        out += indent + (value.BooleanValue() ? "<true/>\n" : "<false/>\n");
        return true;
    case PlistValue::KIND_ARRAY:
        out += indent + "<array>\n";
        for (const PlistValue& item : value.Items())
        {
            if (!WriteValue(item, out, depth + 1))
            {
                return false;
            }
        }
        out += indent + "</array>\n";
        return true;
    case PlistValue::KIND_DICTIONARY:
        out += indent + "<dict>\n";
        for (const auto& [key, item] : value.Entries())
        {
            // The key stands one tab deeper than its dictionary, level with the value written
            // after it at depth + 1.
            out += indent + "\t<key>";
            AppendEscaped(out, key);
            out += "</key>\n";
            if (!WriteValue(item, out, depth + 1))
            {
                return false;
            }
        }
        out += indent + "</dict>\n";
        return true;
    default:
        out += indent + "<" + ScalarName(value.GetKind()) + ">";
        AppendEscaped(out, value.Text());
        out += std::string("</") + ScalarName(value.GetKind()) + ">\n";
        return true;
    }
}
} // namespace

// The result tells whether the value can be read as a boolean at all; the answer itself is in out,
// which is left alone on false.
bool ReadPlistBoolean(const PlistValue& value, bool* out)
{
    switch (value.GetKind())
    {
    case PlistValue::KIND_BOOLEAN:
        *out = value.BooleanValue();
        return true;
    // Any number but zero is true, 0.5 included. Text that strtod cannot read counts as 0 and so
    // gives false.
    case PlistValue::KIND_INTEGER:
    case PlistValue::KIND_REAL:
        *out = std::strtod(value.Text().c_str(), nullptr) != 0.0;
        return true;
    case PlistValue::KIND_STRING:
    {
        // Only the first character decides: "YES", "true" and "1" are true, while "no", "0", "05",
        // an empty string and " yes" with its leading blank are false.
        const char first = value.Text().empty() ? '\0' : value.Text()[0];
        *out = first == 'Y' || first == 'y' || first == 'T' || first == 't' || (first >= '1' && first <= '9');
        return true;
    }
    default:
        return false;
    }
}

bool ReadPropertyList(const std::string& xml, PlistValue& out, std::string& error)
{
    if (xml.size() > kMaxPropertyListBytes)
    {
        error = "the property list is too large";
        return false;
    }
    // Parsed into a local value, so that a failure leaves the caller's as it was.
    PlistValue value;
    Reader reader(value);
    if (!reader.Parse(xml, error))
    {
        return false;
    }
    out = std::move(value);
    return true;
}

bool ReadPropertyListFile(const std::string& path, PlistValue& out, std::string& error)
{
    // Property lists read by path are the user's preferences, in folders the user's
    // variables name: root reads none of them (it works for that user only once it is
    // that user), and nobody opens anything but a regular file there, without blocking:
    // a pipe or a device at the name would hang the run or be its driver's work.
    if (IsElevatedRun())
    {
        error = "the property list " + path + " is not read as root";
        return false;
    }
    std::string xml;
    if (!ReadRegularFile(path.c_str(), &xml, kMaxPropertyListBytes))
    {
        // ReadRegularFile leaves its reason in errno, where EFBIG stands for a file over the
        // limit.
        error = (errno == EFBIG ? "the property list is too large: " : "cannot read ") + path;
        return false;
    }
    return ReadPropertyList(xml, out, error);
}

bool WritePropertyList(const PlistValue& value, std::string& out)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n";
    if (!WriteValue(value, text, 0))
    {
        return false;
    }
    text += "</plist>\n";
    out = std::move(text);
    return true;
}

bool WritePropertyListFile(const std::string& path, const PlistValue& value)
{
    // Property lists are the user's preferences, in folders the user's variables name:
    // root writes none of them; the run writes them once it is that user.
    if (IsElevatedRun())
    {
        return false;
    }
    std::string text;
    if (!WritePropertyList(value, text))
    {
        return false;
    }
    // The temporary file is in the same folder because rename cannot cross file systems. The
    // process id keeps processes apart but not threads, so callers must not write one path from
    // two threads at once; WritePreference holds its mutex for this.
    const std::string temporary = path + ".tmp." + std::to_string(getpid());
    // O_TRUNC empties a leftover of the same name, and O_NOFOLLOW makes the open fail if a
    // symbolic link stands there.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        return false;
    }
    std::size_t written = 0;
    while (written < text.size())
    {
        // write may take only part of the text, so the loop goes on from what was written; an
        // interruption by a signal is simply tried again.
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    const bool ok = written == text.size() && fsync(fd) == 0;
    // close comes first in the condition so that the descriptor is released whatever happened
    // before; the rename is reached only if everything else succeeded.
    if (close(fd) != 0 || !ok || rename(temporary.c_str(), path.c_str()) != 0)
    {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
} // namespace Halvorne::Platform
