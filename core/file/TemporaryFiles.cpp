// Temporary folders in a private parent, and temporary files.
#include "core/file/TemporaryFiles.h"

#include "core/file/AppPaths.h"
#include "core/file/FileApi.h"
#include "core/text/String.h"
#include "core/time/Time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace Halvorne::Process
{
namespace
{
constexpr u32 kMultiplier = 1'103'515'245u;
constexpr u32 kIncrement = 12'345u;
constexpr const char* kNameFormat = "%s_%08X";
constexpr const char* kParentFormat = "Halvorne-%u";
constexpr const char* kUniqueSuffix = "XXXXXXXX";
constexpr u32 kPathBufferSize = 1024;
constexpr mode_t kFolderMode = 0755; // before the process's file-creation mask

// The generator: the low 32 bits hold the state, bit 32 says it has been seeded.
constexpr u64 kSeeded = 1ull << 32;
// Zero means not seeded. A seeded state of 0 is stored as bit 32 alone, so the two stay distinct.
constinit std::atomic<u64> g_names{0};

u32 Step(u32 state)
{
    // Unsigned arithmetic wraps, which gives the modulus 2^32 without a separate step.
    return state * kMultiplier + kIncrement;
}

// The private parent must be ours alone: a real folder, owned by us, closed to others.
bool IsPrivateFolder(const char* path)
{
    struct stat info;
    // lstat looks at the entry itself, so a link to a folder fails S_ISDIR. Mode 0700 passes, 0750
    // does not.
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// base + "/" + name when it fits the buffer; never cut.
bool JoinWhole(char* buffer, u32 size, const char* base, const char* name)
{
    const int length = String::Format(buffer, size, "%s/%s", base, name);
    // A length equal to size is refused as well, since the terminator needs a byte.
    return length > 0 && static_cast<u32>(length) < size;
}
} // namespace

u32 NextTemporaryNameValue()
{
    u64 current = g_names.load(std::memory_order_relaxed);
    for (;;)
    {
        const u32 state = (current & kSeeded) ? static_cast<u32>(current) : Time::GetTickMilliseconds();
        const u32 first = Step(state);
        const u32 second = Step(first);
        // When another thread got in first, current is reloaded and both steps are taken again
        // from its state. This also settles the first use: of several threads seeding from the
        // clock, one wins and the others go on from what it stored.
        if (g_names.compare_exchange_weak(current, kSeeded | second, std::memory_order_relaxed))
        {
            // After SeedTemporaryNames(0) the steps give 0x00003039 and 0xD3DC167E, so the value
            // is 0x0000D3DC.
            return (first & 0xFFFF0000u) | (second >> 16);
        }
    }
}

void SeedTemporaryNames(u32 state)
{
    g_names.store(kSeeded | state, std::memory_order_relaxed);
}

bool GetPrivateTemporaryFolder(char* buffer, u32 size)
{
    char temporary[kFolderBufferSize];
    char name[32];
    if (!buffer || !GetTemporaryItemsFolder(temporary, sizeof temporary))
    {
        return false;
    }
    String::Format(name, sizeof name, kParentFormat, static_cast<unsigned>(geteuid()));
    if (!JoinWhole(buffer, size, temporary, name))
    {
        return false;
    }
    // An existing entry is no error yet, since an earlier call may have made the folder.
    if (mkdir(buffer, S_IRWXU) != 0 && errno != EEXIST)
    {
        return false;
    }
    // Checked whether or not mkdir made it, because in a shared parent another user may have taken
    // the name. On false the buffer may already hold the path.
    return IsPrivateFolder(buffer);
}

bool CreateTemporaryFolder(const char* baseName, char* buffer, u32 size)
{
    char parent[kPathBufferSize];
    if (!GetPrivateTemporaryFolder(parent, sizeof parent))
    {
        return false;
    }
    char name[kPathBufferSize];
    char path[kPathBufferSize];
    for (int attempt = 0; attempt < kTemporaryFolderTries; ++attempt)
    {
        const int length = String::Format(name, sizeof name, kNameFormat,
                                          baseName ? baseName : kTemporaryBaseName, NextTemporaryNameValue());
        // A separator in baseName could lead the new folder out of the private parent, so such a
        // name is refused, and one that does not fit is not shortened.
        if (length <= 0 || static_cast<u32>(length) >= sizeof name ||
            String::FindPathSeparator(name, sizeof name) || !JoinWhole(path, sizeof path, parent, name))
        {
            return false;
        }
        // Exclusive: an existing name is never taken over.
        if (mkdir(path, kFolderMode) != 0)
        {
            // Only a taken name is worth another draw; other errors end the call at once.
            if (errno == EEXIST)
            {
                continue;
            }
            return false;
        }
        if (buffer && size != 0)
        {
            // A path of 40 characters needs a size of at least 41. The folder was just made and is
            // empty, so rmdir can take it back.
            if (String::Length(path) >= size)
            {
                rmdir(path);
                return false;
            }
            String::Copy(buffer, path, size);
        }
        return true;
    }
    return false;
}

bool MakeTemporaryFile(const char* folder, const char* prefix, char* path)
{
    if (!path)
    {
        return false;
    }
    // Emptied before the other checks, so an early failure leaves no stale path behind.
    path[0] = '\0';
    if (!folder)
    {
        return false;
    }
    const u32 folderLength = String::Length(folder);
    const bool hasSeparator = folderLength > 0 && folder[folderLength - 1] == '/';
    // One byte more than the longest accepted path needs, so a text of 1023 characters still fits
    // and is then refused by its length.
    char pattern[kTemporaryFilePathLength + 2];
    const int length = String::Format(pattern, sizeof pattern, "%s%s%s%s", folder, hasSeparator ? "" : "/",
                                      prefix ? prefix : "", kUniqueSuffix);
    if (length <= 0 || static_cast<u32>(length) > kTemporaryFilePathLength)
    {
        return false;
    }
    String::Copy(path, pattern, kTemporaryFilePathLength + 1);
    // mkostemp replaces the trailing X characters in place, so path must already hold the pattern
    // and afterwards holds the real name.
    const int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    close(fd);
    return true;
}
} // namespace Halvorne::Process
