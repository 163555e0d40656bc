// From a numbered log's file name to the path it writes: the log's directory, the
// name's folders, and the percent sequences of its last component.
#include "core/log/NumberedLogDetail.h"

#include "core/text/String.h"
#include "core/time/Time.h"

#include <cstring>

namespace Halvorne::Log
{
namespace Detail
{
namespace
{
// A bounded writer: every Put fails once the text no longer fits with its terminator.
class PathWriter
{
public:
    PathWriter(char* buffer, u32 size) : m_buffer(buffer), m_size(size) { m_buffer[0] = '\0'; }

    [[nodiscard]] bool Put(const char* text, u32 length)
    {
        if (length >= m_size - m_used)
        {
            return false;
        }
        std::memcpy(m_buffer + m_used, text, length);
        m_used += length;
        m_buffer[m_used] = '\0';
        return true;
    }
    [[nodiscard]] bool Put(const char* text) { return Put(text, String::Length(text)); }
    [[nodiscard]] u32 Length() const { return m_used; }

private:
    char* m_buffer;
    u32 m_size;
    u32 m_used = 0;
};

bool IsAbsolute(const char* path)
{
    return path != nullptr && (path[0] == '/' || path[0] == '\\');
}
} // namespace

bool ExpandPercents(const char* part, u64 startTime, char* out, u32 size)
{
    if (out == nullptr || size == 0)
    {
        return false;
    }
    PathWriter writer(out, size);
    Time::CalendarTime start{};
    Time::ToCalendar(startTime, &start);
    const int year = ((start.year % 100) + 100) % 100;
    for (const char* c = part; *c != '\0'; ++c)
    {
        if (*c != '%')
        {
            if (!writer.Put(c, 1))
            {
                return false;
            }
            continue;
        }
        char expansion[32];
        int length = 0;
        switch (c[1])
        {
        case 'Y':
            length =
                String::Format(expansion, sizeof expansion, "%02d%02d%02d", year, start.month, start.day);
            break;
        case 'T':
            length = String::Format(expansion, sizeof expansion, "%02d%02d%02d-%02d%02d%02d", year,
                                    start.month, start.day, start.hour, start.minute, start.second);
            break;
        case '%':
            length = String::Format(expansion, sizeof expansion, "%%");
            break;
        default:
            break; // dropped, with the character after it
        }
        if (length > 0 && !writer.Put(expansion, static_cast<u32>(length)))
        {
            return false;
        }
        if (c[1] == '\0')
        {
            break;
        }
        ++c;
    }
    return true;
}

bool ExpandFileNameLocked(int log, const char* name, char* buffer, u32 size, bool createDirectories,
                          u32* trustedLength)
{
    if (name == nullptr || buffer == nullptr || size == 0)
    {
        return false;
    }
    const u32 nameLength = String::Length(name);
    char copy[kPathBytes];
    if (nameLength >= sizeof copy)
    {
        return false;
    }
    for (u32 i = 0; i <= nameLength; ++i)
    {
        copy[i] = name[i] == '\\' ? '/' : name[i];
    }
    // The directory part keeps its trailing '/'.
    const char* lastSlash = std::strrchr(copy, '/');
    const u32 directoryLength = lastSlash != nullptr ? static_cast<u32>(lastSlash - copy) + 1 : 0;
    const char* filePart = copy + directoryLength;

    // The base goes directly before the directory part: log directories end in '/'.
    const bool absoluteName = directoryLength > 0 && IsAbsolute(copy);
    const char* base = nullptr;
    const char* baseTail = nullptr;
    if (!absoluteName)
    {
        const Settings* own = log != 0 ? Entry(log) : nullptr;
        const Settings* first = Entry(0);
        const char* baseDirectory = first != nullptr ? first->directory : nullptr;
        const char* ownDirectory = own != nullptr ? own->directory : nullptr;
        if (ownDirectory == nullptr)
        {
            base = baseDirectory;
        }
        else if (!IsAbsolute(ownDirectory) && IsAbsolute(baseDirectory))
        {
            base = baseDirectory;
            baseTail = ownDirectory;
        }
        else
        {
            base = ownDirectory;
        }
    }

    // The log's directory (or an absolute name's folder) is taken as it is; the folders a
    // relative name adds below it are the log's own, made and opened by the open itself.
    PathWriter writer(buffer, size);
    if (!writer.Put(base != nullptr ? base : "") || !writer.Put(baseTail != nullptr ? baseTail : "") ||
        (absoluteName && !writer.Put(copy, directoryLength)))
    {
        return false;
    }
    // A directory not ending in '/' runs on into the name: it is trusted up to its last '/'.
    u32 trusted = writer.Length();
    while (trusted > 0 && buffer[trusted - 1] != '/')
    {
        --trusted;
    }
    if (trustedLength != nullptr)
    {
        *trustedLength = trusted;
    }
    if (createDirectories && trusted > 0)
    {
        // A folder that cannot be made shows as a failed open.
        const char next = buffer[trusted];
        buffer[trusted] = '\0';
        (void)CreateLogFolder(buffer);
        buffer[trusted] = next;
    }
    if (!absoluteName && !writer.Put(copy, directoryLength))
    {
        return false;
    }
    // Every part was read with '\' as '/' already: the directories when they were set.
    const u32 used = writer.Length();
    return ExpandPercents(filePart, GetState().startTime.load(std::memory_order_relaxed), buffer + used,
                          size - used);
}
} // namespace Detail

bool ExpandFileName(int log, const char* fileName, char* buffer, u32 size)
{
    if (!Acquire(log))
    {
        return false;
    }
    const bool expanded = Detail::ExpandFileNameLocked(log, fileName, buffer, size, false, nullptr);
    Release();
    return expanded;
}
} // namespace Halvorne::Log
