#include "core/memory/SharedMemory.h"

#include "core/base/ErrorChain.h"
#include "core/hash/HashMD5.h"
#include "core/text/PathText.h"
#include "core/text/String.h"
#include "core/text/TextEncoding.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <new>

namespace Halvorne::Memory
{
namespace
{
constexpr int kErrorNotEnoughMemory = 8;
constexpr int kErrorInvalidParameter = 87;
constexpr int kErrorSystemBase = 100; // + errno
constexpr int kNoFacility = 0;

// Only the segment's creator may open it.
constexpr mode_t kSegmentMode = 0600;
// Enough for the creating open and a reopen when the name comes and goes meanwhile.
constexpr int kOpenAttempts = 8;

// POSIX shared-memory names: a leading '/' and at most NAME_MAX bytes after it.
constexpr u32 kSystemNameSize = NAME_MAX + 2;

void Report(int code, const char* text)
{
    Debug::SetLastError(code);
    Debug::PushError(code, text, kNoFacility);
}

void ReportSystemError(int error, const char* operation, const char* step, const char* name)
{
    char text[1024];
    String::FormatFixed(text, "%s (%d) - %s - %s", operation, error, step, name);
    Debug::SetAuxValue(static_cast<word>(error));
    Report(kErrorSystemBase + error, text);
}

// The system's form of a segment name; false (and the error reported) when there is
// none or it does not fit.
bool SystemNameOf(const char* name, char (&out)[kSystemNameSize], const char* operation)
{
    if (name == nullptr || name[0] == '\0' || (name[0] == '/' && name[1] == '\0'))
    {
        char text[1024];
        String::FormatFixed(text, "%s - no name", operation);
        Report(kErrorInvalidParameter, text);
        return false;
    }
    const char* bare = name[0] == '/' ? name + 1 : name;
    out[0] = '/';
    if (String::Copy(out + 1, bare, kSystemNameSize - 1) != String::Length(bare))
    {
        ReportSystemError(ENAMETOOLONG, operation, "name too long", name);
        return false;
    }
    return true;
}

u64 PageSize()
{
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<u64>(page) : 4096;
}

u64 RoundUpToPages(u64 bytes, u64 page)
{
    return (bytes + page - 1) / page * page;
}

// Opens the object, creating it when it does not exist; *created tells which. -1 with
// errno set on failure.
int OpenObject(const char* systemName, bool* created)
{
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt)
    {
        const int made = shm_open(systemName, O_RDWR | O_CREAT | O_EXCL, kSegmentMode);
        if (made >= 0)
        {
            *created = true;
            return made;
        }
        if (errno != EEXIST)
        {
            return -1;
        }
        const int existing = shm_open(systemName, O_RDWR, 0);
        if (existing >= 0)
        {
            *created = false;
            return existing;
        }
        if (errno != ENOENT)
        {
            return -1;
        }
        // Removed between the two opens: try again.
    }
    errno = EAGAIN;
    return -1;
}

bool IsGone(u32 owner)
{
    // Not a process id: kill would take it for a process group (or every process).
    if (owner > static_cast<u32>(INT_MAX))
    {
        return true;
    }
    // EPERM is a live process of another user: only ESRCH means there is none.
    return kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH;
}
} // namespace

namespace
{
bool NameFromPath(const char* path, int number, char out[kSharedMemoryNameSize], bool lowerCase)
{
    if (out == nullptr)
    {
        Report(kErrorInvalidParameter, "SharedMemoryName - no output");
        return false;
    }
    constexpr u32 kPathSize = 1024;
    // The path's 1023 characters and the whole number: paths that fill the buffer still
    // get a different name for each number.
    char text[kPathSize + 16];
    const u32 length = String::Copy(text, path, kPathSize);
    for (u32 i = 0; lowerCase && i < length; ++i)
    {
        text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    File::NormalizeSeparators(text, text, kPathSize);
    File::ToPosixPath(text, text, kPathSize);
    String::Format(text + length, sizeof text - length, "%d", number);

    u8 digest[Hash::kMD5DigestSize];
    Hash::MD5String(digest, text);
    return String::DigestToHex(digest, out, kSharedMemoryNameSize);
}
} // namespace

bool SharedMemoryName(const char* path, int number, char out[kSharedMemoryNameSize])
{
    return NameFromPath(path, number, out, true);
}

bool SharedMemoryNameExact(const char* path, int number, char out[kSharedMemoryNameSize])
{
    return NameFromPath(path, number, out, false);
}

u32 SharedMemory::HeaderAreaSize()
{
    return static_cast<u32>(RoundUpToPages(kSharedHeaderBytes, PageSize()));
}

u32* SharedMemory::LockWord() const
{
    // int and u32 may alias: the word is the header's first int.
    return m_header == MAP_FAILED ? nullptr : reinterpret_cast<u32*>(m_header);
}

SharedMemory* SharedMemory::Open(const char* name, u32 size)
{
    static constexpr const char* kOperation = "SharedMemory::Open";
    char systemName[kSystemNameSize];
    if (!SystemNameOf(name, systemName, kOperation))
    {
        return nullptr;
    }
    if (size == 0)
    {
        char text[1024];
        String::FormatFixed(text, "%s - no data size - %s", kOperation, name);
        Report(kErrorInvalidParameter, text);
        return nullptr;
    }

    auto* segment = new (std::nothrow) SharedMemory;
    if (segment == nullptr)
    {
        Report(kErrorNotEnoughMemory, "SharedMemory::Open - out of memory");
        return nullptr;
    }
    try
    {
        segment->m_name = name;
    }
    catch (const std::bad_alloc&)
    {
        delete segment;
        Report(kErrorNotEnoughMemory, "SharedMemory::Open - out of memory");
        return nullptr;
    }
    segment->m_size = size;

    bool created = false;
    // Releases what is set up and reports; errno is read before anything can change it.
    auto fail = [&](const char* step, int error)
    {
        ReportSystemError(error, kOperation, step, name);
        Close(segment);
        if (created)
        {
            shm_unlink(systemName);
        }
        return nullptr;
    };

    segment->m_descriptor = OpenObject(systemName, &created);
    if (segment->m_descriptor < 0)
    {
        return fail("shm_open", errno);
    }
    struct stat status;
    if (fstat(segment->m_descriptor, &status) != 0)
    {
        return fail("fstat", errno);
    }
    if (status.st_uid != geteuid())
    {
        return fail("owned by another user", EACCES);
    }

    // 64-bit throughout: header and data sizes near 4 GiB must not wrap.
    const u64 page = PageSize();
    const u64 headerArea = HeaderAreaSize();
    const u64 dataLength = RoundUpToPages(size, page);
    const u64 objectSize = headerArea + size;
    if (status.st_size < 0 || static_cast<u64>(status.st_size) < objectSize)
    {
        if (ftruncate(segment->m_descriptor, static_cast<off_t>(objectSize)) != 0)
        {
            return fail("ftruncate", errno);
        }
    }

    void* data = mmap(nullptr, dataLength, PROT_READ | PROT_WRITE, MAP_SHARED, segment->m_descriptor,
                      static_cast<off_t>(headerArea));
    if (data == MAP_FAILED)
    {
        return fail("mmap data", errno);
    }
    segment->m_data = data;
    segment->m_dataLength = dataLength;

    void* header = mmap(nullptr, headerArea, PROT_READ | PROT_WRITE, MAP_SHARED, segment->m_descriptor, 0);
    if (header == MAP_FAILED)
    {
        return fail("mmap header", errno);
    }
    segment->m_header = static_cast<int*>(header);
    segment->m_headerLength = headerArea;
    return segment;
}

void SharedMemory::Close(SharedMemory* segment)
{
    if (segment == nullptr)
    {
        return;
    }
    if (segment->m_data != MAP_FAILED)
    {
        munmap(segment->m_data, segment->m_dataLength);
    }
    if (segment->m_header != MAP_FAILED)
    {
        munmap(segment->m_header, segment->m_headerLength);
    }
    if (segment->m_descriptor >= 0)
    {
        close(segment->m_descriptor);
    }
    delete segment;
}

bool SharedMemory::Unlink(const char* name)
{
    static constexpr const char* kOperation = "SharedMemory::Unlink";
    char systemName[kSystemNameSize];
    if (!SystemNameOf(name, systemName, kOperation))
    {
        return false;
    }
    if (shm_unlink(systemName) != 0)
    {
        ReportSystemError(errno, kOperation, "shm_unlink", name);
        return false;
    }
    return true;
}

bool TryLockSharedWord(u32* lockWord, int processId)
{
    std::atomic_ref<u32> word(*lockWord);
    const u32 own = static_cast<u32>(processId);
    u32 owner = 0;
    if (word.compare_exchange_strong(owner, own, std::memory_order_acquire, std::memory_order_relaxed))
    {
        return true;
    }
    // owner now holds the word's value. A lock left by a process that is gone is taken
    // over, unless someone else changed the word meanwhile.
    return owner != own && IsGone(owner) &&
           word.compare_exchange_strong(owner, own, std::memory_order_acquire, std::memory_order_relaxed);
}

void LockSharedWord(u32* lockWord, int processId)
{
    while (!TryLockSharedWord(lockWord, processId))
    {
        sched_yield();
    }
}

bool UnlockSharedWord(u32* lockWord, int processId)
{
    u32 expected = static_cast<u32>(processId);
    return std::atomic_ref<u32>(*lockWord).compare_exchange_strong(expected, 0, std::memory_order_release,
                                                                  std::memory_order_relaxed);
}

SharedMemoryLock::SharedMemoryLock(int processId, SharedMemory** segment) : m_processId(processId)
{
    if (segment != nullptr && *segment != nullptr)
    {
        m_lockWord = (*segment)->LockWord();
    }
    if (m_lockWord != nullptr)
    {
        LockSharedWord(m_lockWord, m_processId);
    }
}

SharedMemoryLock::~SharedMemoryLock()
{
    if (m_lockWord != nullptr)
    {
        UnlockSharedWord(m_lockWord, m_processId);
    }
}
} // namespace Halvorne::Memory
