// The report file writers.
#include "diagnostics/coreerror/LogWriter.h"

#include "core/file/FileApi.h"
#include "diagnostics/inspection/TextBuffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

namespace Halvorne::Debug
{
namespace
{
// Write, created exclusively, never through a link at the name.
constexpr u32 kOpenWriteCreateExclusive = 0x40802;
constexpr u32 kLineCharacters = 509;

// The line with "\r\n" after at most 509 characters.
u32 FormatLine(char (&line)[kLineCharacters + 3], const char* format, va_list arguments)
{
    u32 length = Crash::BoundedFormatV(line, kLineCharacters + 1, format, arguments);
    line[length++] = '\r';
    line[length++] = '\n';
    line[length] = '\0';
    return length;
}
} // namespace

VistrelReport::~VistrelReport()
{
    Close();
}

bool VistrelReport::Open(const char* path)
{
    Close();
    // An earlier report goes first; the new one is made afresh, so neither a link nor a
    // file another user put at the name meanwhile is written through, and a hard link to
    // another file loses only its name.
    (void)File::Delete(path);
    return File::Open(path, kOpenWriteCreateExclusive, &m_file) && m_file != nullptr;
}

void VistrelReport::Close()
{
    if (m_file)
    {
        File::Close(m_file);
        m_file = nullptr;
    }
}

void VistrelReport::Printf(const char* format, ...)
{
    char line[kLineCharacters + 3];
    va_list arguments;
    va_start(arguments, format);
    const u32 length = FormatLine(line, format, arguments);
    va_end(arguments);
    (void)WriteText(std::string(line, length));
}

bool VistrelReport::WriteText(const std::string& text)
{
    if (m_file == nullptr)
    {
        return false;
    }
    u32 count = static_cast<u32>(text.size());
    return File::Write(m_file, text.data(), &count) && count == text.size();
}

void FileLogWriter::Printf(const char* format, ...)
{
    char line[kLineCharacters + 3];
    va_list arguments;
    va_start(arguments, format);
    const u32 length = FormatLine(line, format, arguments);
    va_end(arguments);
    (void)!write(m_fd, line, length);
}

int FileLogWriter::OpenFile(const char* path)
{
    return open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}
} // namespace Halvorne::Debug
