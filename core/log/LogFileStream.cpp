#include "core/log/LogFileStream.h"

#include "core/file/FolderWalk.h"
#include "platform/RegularOpen.h"
#include "platform/RightsDrop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wynd::log
{
int OpenLogFile(const char* path, int flags)
{
    if (!Halvorne::Platform::IsElevatedRun())
    {
        return OpenLogFileAt(AT_FDCWD, path, flags);
    }
    // The log folder belongs to the invoking user, who may swap any folder on the way.
    const char* name = nullptr;
    const int folder = Halvorne::File::OpenParentWithoutLinks(path, &name);
    if (folder < 0)
    {
        return -1;
    }
    const int descriptor = OpenLogFileAt(folder, name, flags);
    const int error = errno;
    ::close(folder);
    errno = error;
    return descriptor;
}

int OpenLogFileAt(int folder, const char* name, int flags)
{
    if (name == nullptr || *name == '\0')
    {
        errno = ENOENT;
        return -1;
    }
    // Non-blocking for the open alone: a FIFO put in the file's place must not hang the
    // run (it fails with ENXIO, or below as not a regular file).
    // As root only a file of its own name and of root's or the invoking user's (no hard
    // link the user planted to another file), emptied only once looked at.
    const int wanted = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | flags;
    const int descriptor = Halvorne::Platform::IsElevatedRun()
                               ? Halvorne::Platform::OpenFileForElevatedWritesAt(
                                     folder, name, wanted, static_cast<mode_t>(kLogFileMode))
                               : ::openat(folder, name, wanted, static_cast<mode_t>(kLogFileMode));
    if (descriptor < 0)
    {
        return -1;
    }
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(descriptor);
        errno = EINVAL;
        return -1;
    }
    const int statusFlags = ::fcntl(descriptor, F_GETFL);
    if (statusFlags < 0 || ::fcntl(descriptor, F_SETFL, statusFlags & ~O_NONBLOCK) != 0)
    {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

FileDescriptorBuffer::FileDescriptorBuffer()
{
    setp(m_buffer, m_buffer + kBufferBytes);
}

FileDescriptorBuffer::~FileDescriptorBuffer()
{
    Close();
}

void FileDescriptorBuffer::Adopt(int descriptor)
{
    Close();
    m_descriptor = descriptor;
}

void FileDescriptorBuffer::Close()
{
    WriteBuffered();
    if (m_descriptor >= 0)
    {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

void FileDescriptorBuffer::WriteAll(const char* data, std::size_t size)
{
    while (size > 0 && m_descriptor >= 0)
    {
        const ssize_t written = ::write(m_descriptor, data, size);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return; // dropped: a failed write is not reported
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void FileDescriptorBuffer::WriteThrough(const char* text, std::size_t size)
{
    if (pptr() != pbase())
    {
        WriteBuffered();
    }
    WriteAll(text, size);
}

void FileDescriptorBuffer::WriteBuffered()
{
    WriteAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(m_buffer, m_buffer + kBufferBytes);
}

FileDescriptorBuffer::int_type FileDescriptorBuffer::overflow(int_type ch)
{
    WriteBuffered();
    if (!traits_type::eq_int_type(ch, traits_type::eof()))
    {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

std::streamsize FileDescriptorBuffer::xsputn(const char* text, std::streamsize count)
{
    if (count <= 0)
    {
        return 0;
    }
    const auto size = static_cast<std::size_t>(count);
    if (size <= static_cast<std::size_t>(epptr() - pptr()))
    {
        std::memcpy(pptr(), text, size);
        pbump(static_cast<int>(size));
        return count;
    }
    // Larger than the room left: keep the order, and write big pieces straight through.
    WriteBuffered();
    if (size < kBufferBytes)
    {
        std::memcpy(pptr(), text, size);
        pbump(static_cast<int>(size));
    }
    else
    {
        WriteAll(text, size);
    }
    return count;
}

int FileDescriptorBuffer::sync()
{
    WriteBuffered();
    return 0;
}
} // namespace wynd::log
