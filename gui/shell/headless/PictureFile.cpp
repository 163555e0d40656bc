/*
 * Writes a cairo surface as a PNG that gets its final name only once its bytes are written and the
 * descriptor is closed. WritePngFile opens the folder, creates a temporary in it and lets cairo
 * push the encoded bytes through WriteBytes, then closes and renames. Creation, rename and removal
 * are relative to the folder's descriptor, so they stay in one folder even if its path comes to
 * name another meanwhile.
 */
#include "gui/shell/headless/PictureFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ui
{
namespace
{
// Tries at a fresh temporary name before giving up: only a name someone else already
// holds is drawn again.
constexpr int kTemporaryTries = 16;

struct PngSink
{
    int fd;
    // Cleared by a failed write, so WritePngFile learns of it apart from cairo's status.
    bool ok = true;
};

cairo_status_t WriteBytes(void* closure, const unsigned char* data, unsigned int length)
{
    auto& sink = *static_cast<PngSink*>(closure);
    while (length > 0)
    {
        const ssize_t written = write(sink.fd, data, length);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        // A write that takes nothing while bytes are left counts as a failure too, since retrying
        // it could loop for ever.
        if (written <= 0)
        {
            sink.ok = false;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        // write may take only part: of 4096 bytes with 1000 taken, the next turn offers the other
        // 3096.
        data += written;
        length -= static_cast<unsigned int>(written);
    }
    return CAIRO_STATUS_SUCCESS;
}

// 16 hexadecimal digits from the kernel's generator; false when it gives none.
bool RandomSuffix(std::string& out)
{
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    {
        return false;
    }
    char text[2 * sizeof bytes + 1];
    for (std::size_t i = 0; i < sizeof bytes; ++i)
    {
        // Each call writes two digits and a terminator that the next pair overwrites, so 8 bytes
        // fill 16 characters and the 17th ends the text.
        std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    }
    out = text;
    return true;
}

// "cannot write <path>: <what>: <why>".
std::string Reason(const std::string& path, const std::string& what, int error)
{
    return "cannot write " + path + ": " + what + (what.empty() ? "" : ": ") + std::strerror(error);
}

bool IsLink(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}
} // namespace

bool WritePngFile(cairo_surface_t* surface, const std::string& path, std::string& error)
{
    const std::size_t slash = path.rfind('/');
    // "a.png" goes to ".", "/a.png" to "/" and "out/a.png" to "out".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (surface == nullptr || name.empty() || name == "." || name == "..")
    {
        error = "cannot write " + path + ": no picture or no file name";
        return false;
    }
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
    {
        // Saved first, because the lstat in IsLink may overwrite errno.
        const int failure = errno;
        error = IsLink(folder) ? "cannot write " + path + ": its folder " + folder + " is a symbolic link"
                               : Reason(path, "its folder " + folder, failure);
        return false;
    }
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryTries && fd < 0; ++attempt)
    {
        std::string suffix;
        if (!RandomSuffix(suffix))
        {
            break;
        }
        temporary = "." + name + "." + suffix + ".tmp";
        fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
        {
            break;
        }
    }
    if (fd < 0)
    {
        error = Reason(path, "no temporary file", errno);
        close(dir);
        return false;
    }
    PngSink sink{fd};
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, WriteBytes, &sink);
    bool ok = status == CAIRO_STATUS_SUCCESS && sink.ok;
    if (!ok)
    {
        error = "cannot write " + path + ": " + cairo_status_to_string(status);
    }
    // Closing can still report a failed write, so it counts before the rename; an earlier error
    // keeps its own message.
    if (close(fd) != 0 && ok)
    {
        error = Reason(path, "", errno);
        ok = false;
    }
    if (ok && renameat(dir, temporary.c_str(), dir, name.c_str()) != 0)
    {
        error = Reason(path, "the temporary file keeps its name", errno);
        ok = false;
    }
    if (!ok)
    {
        (void)unlinkat(dir, temporary.c_str(), 0);
    }
    close(dir);
    return ok;
}
} // namespace ui
