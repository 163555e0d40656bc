// Puts the input beside a small archive file as its write-cache backup and runs the
// restore. Checks against a decoder of its own: an input that is not a whole backup
// (size announced by its record, MD5 of the bytes before the digest) leaves the archive
// as it was and is deleted; a sound one with small positions leaves exactly the old
// archive with the two regions written in and cut at the tail's end, and is deleted.
#include "archive/creation/WriteCacheBackup.h"
#include "core/hash/HashMD5.h"
#include "fuzz/FuzzInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
const std::string kArchive(4096, 'A');

const std::string& Folder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/writebackup-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return folder;
}

void Put(const std::string& path, const void* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)))
    {
        std::abort();
    }
    ::close(fd);
}

std::string Get(const std::string& path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return bytes;
    }
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;)
    {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::uint64_t Le(const std::uint8_t* p, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
    {
        value = (value << 8) | p[i];
    }
    return value;
}

#define Check(condition) ((condition) ? (void)0 : Halvorne::Fuzz::Fail(#condition, __FILE__, __LINE__))
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string archive = Folder() + "/a.vnq";
    const std::string backup = archive + ".writeCacheBackup";
    Put(archive, kArchive.data(), kArchive.size());
    Put(backup, data, size);

    bool sound = false;
    std::uint64_t headerPosition = 0, tailPosition = 0, headerLength = 0, tailLength = 0;
    if (size >= 24)
    {
        headerPosition = Le(data, 8);
        headerLength = Le(data + 8, 4);
        tailPosition = Le(data + 12, 8);
        tailLength = Le(data + 20, 4);
        const std::uint64_t announced = 24 + headerLength + tailLength + 16;
        if (announced == size && headerPosition <= UINT64_MAX - headerLength && tailPosition <= UINT64_MAX - tailLength)
        {
            std::uint8_t digest[16];
            Halvorne::Hash::MD5(digest, data, static_cast<Halvorne::u32>(size - 16));
            sound = std::memcmp(digest, data + size - 16, 16) == 0;
        }
    }
    const bool small = headerPosition + headerLength <= (1u << 20) && tailPosition + tailLength <= (1u << 20);
    if (sound && !small)
    {
        ::unlink(backup.c_str());
        return 0; // far positions only make sparse files; the decoder above is what is checked
    }
    const bool restored = System_Vorna::RestoreWriteCacheBackup(archive.c_str());
    struct stat st;
    Check(::stat(backup.c_str(), &st) != 0); // applied or refused, the backup is gone
    Check(restored == sound);
    std::string expected = kArchive;
    if (sound)
    {
        auto write = [&](std::uint64_t at, const std::uint8_t* bytes, std::uint64_t length) {
            if (expected.size() < at + length)
            {
                expected.resize(at + length, '\0');
            }
            expected.replace(at, length, reinterpret_cast<const char*>(bytes), length);
        };
        write(headerPosition, data + 24, headerLength);
        write(tailPosition, data + 24 + headerLength, tailLength);
        expected.resize(tailPosition + tailLength, '\0');
    }
    Check(Get(archive) == expected);
    return 0;
}
