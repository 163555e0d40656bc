/*
 * Maps a request path to a body and reads any span of that body. FindResource first tries the path
 * as a generated size, then as a regular file under root. A Body is one of three kinds, told apart
 * by which pointer is set: bytes in memory, an open file, or, with neither, content computed from
 * the offset. Read hides the difference from its callers.
 */
#include "tools/httppeer/Resource.h"

#include "tools/httppeer/GeneratedContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

namespace HttpPeer
{
// Owns one descriptor. Copies of a Body share the handle through a shared_ptr, so the file stays
// open until the last copy goes; a copied handle would close the descriptor twice.
struct Body::FileHandle
{
    explicit FileHandle(int descriptor) : fd(descriptor) {}
    ~FileHandle() { close(fd); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    const int fd;
};

Body Body::Bytes(std::shared_ptr<const std::string> bytes)
{
    Body body;
    body.m_size = bytes->size();
    body.m_bytes = std::move(bytes);
    return body;
}

Body Body::Generated(std::uint64_t size)
{
    Body body;
    body.m_size = size;
    return body;
}

Body Body::File(int fd, std::uint64_t size)
{
    Body body;
    body.m_file = std::make_shared<FileHandle>(fd);
    body.m_size = size;
    return body;
}

bool Body::Read(std::uint64_t offset, char* out, std::size_t length) const
{
    // Subtracting avoids the overflow that offset + length could have. With a size of 10, offset 8
    // and length 3 fail since 3 > 2, while offset 10 with length 0 passes.
    if (offset > m_size || length > m_size - offset)
    {
        return false;
    }
    if (m_bytes)
    {
        std::memcpy(out, m_bytes->data() + offset, length);
        return true;
    }
    if (!m_file)
    {
        FillGenerated(offset, out, length);
        return true;
    }
    std::size_t done = 0;
    while (done < length)
    {
        // pread takes its own offset and leaves the descriptor's position alone, so copies sharing
        // the file do not disturb each other. It may return less than asked, hence the loop.
        const ssize_t n = pread(m_file->fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false; // an error, or the file shrank while being served
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace
{
// Accepts a last segment of digits right after /_gen/, at any depth: /a/_gen/10 gives 10.
std::optional<std::uint64_t> GeneratedSize(std::string_view path)
{
    constexpr std::string_view kMarker = "/_gen/";
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == path.size() || slash + 1 < kMarker.size() ||
        path.substr(slash + 1 - kMarker.size(), kMarker.size()) != kMarker)
    {
        return std::nullopt;
    }
    std::uint64_t size = 0;
    for (char c : path.substr(slash + 1))
    {
        // Stops before the next step could overflow: size may be at most 1844674407370955160 here,
        // which gives at most 18446744073709551609.
        if (c < '0' || c > '9' || size > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
        {
            return std::nullopt;
        }
        size = size * 10 + static_cast<unsigned>(c - '0');
    }
    return size;
}

// Only ".." could leave the root; NUL could cut the name short.
bool SafeRelativePath(std::string_view path)
{
    if (path.find('\0') != std::string_view::npos)
    {
        return false;
    }
    std::size_t begin = 0;
    while (begin <= path.size())
    {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos)
        {
            end = path.size();
        }
        if (path.substr(begin, end - begin) == "..")
        {
            return false;
        }
        begin = end + 1;
    }
    return true;
}
} // namespace

Resource FindResource(const std::string& root, std::string_view decodedPath)
{
    Resource resource;
    if (const std::optional<std::uint64_t> size = GeneratedSize(decodedPath))
    {
        resource.status = 200;
        resource.body = Body::Generated(*size);
        return resource;
    }
    if (root.empty() || decodedPath.empty() || decodedPath[0] != '/')
    {
        return resource;
    }
    if (!SafeRelativePath(decodedPath))
    {
        resource.status = 403;
        return resource;
    }
    const std::string name = root + std::string(decodedPath);
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        resource.status = errno == EACCES ? 403 : 404;
        return resource;
    }
    struct stat info
    {
    };
    // Only regular files are served. No Body owns fd yet, so this path has to close it itself.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        close(fd);
        return resource;
    }
    resource.status = 200;
    resource.body = Body::File(fd, static_cast<std::uint64_t>(info.st_size));
    resource.isFile = true;
    resource.modified = info.st_mtime;
    return resource;
}
} // namespace HttpPeer
