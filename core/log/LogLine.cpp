/*
 * Both public forms of the line go through EmitLine and differ only in where its pieces land, so a
 * change to the layout there reaches streams and strings alike.
 */
#include "core/log/LogLine.h"

#include "core/log/LogSource.h"

#include <charconv>

namespace wynd::log
{
namespace
{
// Writes the pieces of a line through put(const char*, size_t).
template <typename Put>
void EmitLine(const Entry& entry, Put put)
{
    const char letter[1] = {LevelLetter(entry.level)};
    put(letter, 1);
    put(" ", 1);
    put(entry.timestamp.data(), entry.timestamp.size());
    put(" [", 2);
    put(entry.source.data(), entry.source.size());
    put("] {", 3);
    put(entry.thread.data(), entry.thread.size());
    put("} ", 2);
    put(entry.message.data(), entry.message.size());
    if (!entry.file.empty())
    {
        put(" (", 2);
        put(entry.file.data(), entry.file.size());
        char digits[16];
        digits[0] = ':';
        const auto result = std::to_chars(digits + 1, digits + sizeof digits, entry.line);
        put(digits, static_cast<std::size_t>(result.ptr - digits));
        put(")", 1);
    }
}
} // namespace

char LevelLetter(int level)
{
    // The range test comes first because the level is a plain int used as an index.
    return (level >= 0 && level < kLevelCount) ? kLevelLetters[level] : '?';
}

std::ostream& FormatEntry(std::ostream& stream, const Entry& entry)
{
    // write() is unformatted, so a width or fill set on the stream does not alter the line.
    EmitLine(entry, [&stream](const char* text, std::size_t size)
             { stream.write(text, static_cast<std::streamsize>(size)); });
    return stream;
}

void AppendEntryText(std::string& out, const Entry& entry)
{
    EmitLine(entry, [&out](const char* text, std::size_t size) { out.append(text, size); });
}
} // namespace wynd::log
