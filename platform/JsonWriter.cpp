/*
 * Turns a document, object or array into JSON text. Each Write overload wraps its target in a Sink
 * and hands it to a TreeWriter, which writes scalars at once and puts open containers on a work
 * list until their last child is out. All text is appended to the Sink's string. For a stream that
 * string is only a buffer, passed on in chunks during the walk and once more at the end.
 */
#include "platform/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <ostream>
#include <string_view>
#include <vector>

namespace json
{
namespace
{
// Text goes to a string; when a stream is given, the string is a buffer emptied into
// it now and then.
class Sink
{
public:
    explicit Sink(std::string& text, std::ostream* stream = nullptr) : m_text(text), m_stream(stream) {}

    std::string& Text() noexcept { return m_text; }

    // Called between children, so the buffer can grow past the chunk size: a single long string is
    // held whole before it goes out.
    void FlushWhenFull()
    {
        constexpr std::size_t kChunk = 64 * 1024;
        if (m_stream && m_text.size() >= kChunk)
        {
            Flush();
        }
    }

    void Flush()
    {
        if (m_stream && !m_text.empty())
        {
            m_stream->write(m_text.data(), static_cast<std::streamsize>(m_text.size()));
            m_text.clear();
        }
    }

private:
    std::string& m_text;
    std::ostream* m_stream;
};

void AppendNumber(std::string& out, double value)
{
    if (!std::isfinite(value))
    {
        out += "null";
        return;
    }
    constexpr double kLargestExactInteger = 9007199254740992.0; // 2^53
    char buffer[32];
    std::to_chars_result result;
    if (std::trunc(value) == value && std::fabs(value) <= kLargestExactInteger)
    {
        // Zero is handled apart because the cast to long long below would lose the sign of -0.0.
        if (value == 0)
        {
            out += std::signbit(value) ? "-0" : "0";
            return;
        }
        // Going through an integer keeps exponents out: for 100000 the shortest form of the double
        // would be 1e+05, while this gives 100000. The bound of 2^53 also keeps the cast well
        // within the range of long long.
        result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
    }
    else
    {
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    out.append(buffer, result.ptr);
}

// Copies runs of plain bytes in one go and stops only at bytes that need an escape. For a"b the
// quote at index 1 flushes the run "a", writes \" and sets runStart to 2; the append after the
// loop then adds the "b".
void AppendString(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t runStart = 0;
    for (std::size_t at = 0; at < text.size(); ++at)
    {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
        {
            continue;
        }
        out.append(text.data() + runStart, at - runStart);
        runStart = at + 1;
        if (byte == '"' || byte == '\\')
        {
            out += '\\';
            out += static_cast<char>(byte);
        }
        else
        {
            const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
            out.append(escape, sizeof escape);
        }
    }
    out.append(text.data() + runStart, text.size() - runStart);
    out += '"';
}

// Containers are walked with a work list, so any depth is written without recursion.
class TreeWriter
{
public:
    explicit TreeWriter(Sink& sink) : m_sink(sink) {}

    void WriteElement(const UnknownElement& element)
    {
        Begin(element);
        Run();
    }

    void WriteArray(const Array& array)
    {
        BeginArray(array);
        Run();
    }

    void WriteObject(const Object& object)
    {
        BeginObject(object);
        Run();
    }

private:
    // An open container: exactly one of array and object is set, and next is the index of the
    // child to write next. The pointers refer to the caller's document, which must stay unchanged
    // during the walk.
    struct Frame
    {
        const Array* array;
        const Object* object;
        std::size_t next;
    };

    // An empty container is written whole and gets no frame, so Run has nothing to close for it.
    void BeginArray(const Array& array)
    {
        if (array.Empty())
        {
            m_sink.Text() += "[]";
            return;
        }
        m_sink.Text() += '[';
        m_frames.push_back(Frame{&array, nullptr, 0});
    }

    void BeginObject(const Object& object)
    {
        if (object.Empty())
        {
            m_sink.Text() += "{}";
            return;
        }
        m_sink.Text() += '{';
        m_frames.push_back(Frame{nullptr, &object, 0});
    }

    void Begin(const UnknownElement& element)
    {
        std::string& out = m_sink.Text();
        switch (element.GetKind())
        {
        case KIND_NULL:
            out += "null";
            break;
        case KIND_BOOLEAN:
            out += *element.GetIfBoolean() ? "true" : "false";
            break;
        case KIND_NUMBER:
            AppendNumber(out, *element.GetIfNumber());
            break;
        case KIND_STRING:
            AppendString(out, *element.GetIfString());
            break;
        case KIND_ARRAY:
            BeginArray(*element.GetIfArray());
            break;
        case KIND_OBJECT:
            BeginObject(*element.GetIfObject());
            break;
        }
    }

    // Each pass writes one child of the innermost open container or closes it. For [1,[2]] the
    // outer frame writes 1, then a comma and the inner bracket; the new frame on top writes 2 and
    // closes, and only then does the outer one find next equal to its size 2 and close. A scalar
    // root leaves no frame, so the loop ends at once.
    void Run()
    {
        while (!m_frames.empty())
        {
            Frame& frame = m_frames.back();
            const std::size_t size = frame.array ? frame.array->Size() : frame.object->Size();
            if (frame.next == size)
            {
                m_sink.Text() += frame.array ? ']' : '}';
                m_frames.pop_back();
                continue;
            }
            if (frame.next != 0)
            {
                m_sink.Text() += ',';
            }
            // Points into the document and not into m_frames, so it stays valid when Begin makes
            // the vector reallocate.
            const UnknownElement* child;
            if (frame.array)
            {
                child = &frame.array->begin()[static_cast<std::ptrdiff_t>(frame.next)];
            }
            else
            {
                const Member& member = frame.object->begin()[static_cast<std::ptrdiff_t>(frame.next)];
                AppendString(m_sink.Text(), member.name);
                m_sink.Text() += ':';
                child = &member.element;
            }
            ++frame.next; // before Begin, which may add a frame and move this one
            Begin(*child);
            m_sink.FlushWhenFull();
        }
    }

    Sink& m_sink;
    std::vector<Frame> m_frames;
};
} // namespace

void Write(const UnknownElement& element, std::string& out)
{
    // Without a stream both flush calls do nothing, and what out already held stays in front of
    // the new text.
    Sink sink(out);
    TreeWriter(sink).WriteElement(element);
}

void Write(const Object& object, std::string& out)
{
    Sink sink(out);
    TreeWriter(sink).WriteObject(object);
}

void Write(const Array& array, std::string& out)
{
    Sink sink(out);
    TreeWriter(sink).WriteArray(array);
}

std::string Write(const UnknownElement& element)
{
    std::string out;
    Write(element, out);
    return out;
}

std::string Write(const Object& object)
{
    std::string out;
    Write(object, out);
    return out;
}

std::string Write(const Array& array)
{
    std::string out;
    Write(array, out);
    return out;
}

void Write(const UnknownElement& element, std::ostream& stream)
{
    std::string buffer;
    Sink sink(buffer, &stream);
    TreeWriter(sink).WriteElement(element);
    // Needed even after chunks have gone out: the last closing bracket is added without a flush
    // check, and a text shorter than one chunk is still entirely in the buffer.
    sink.Flush();
}

void Write(const Object& object, std::ostream& stream)
{
    std::string buffer;
    Sink sink(buffer, &stream);
    TreeWriter(sink).WriteObject(object);
    sink.Flush();
}

void Write(const Array& array, std::ostream& stream)
{
    std::string buffer;
    Sink sink(buffer, &stream);
    TreeWriter(sink).WriteArray(array);
    sink.Flush();
}
} // namespace json
