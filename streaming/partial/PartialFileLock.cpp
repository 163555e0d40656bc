/*
 * Turns an exclusively locked open of the lock file into the right to write a partial file's
 * bitfield. Holding the lock means exactly that m_file is open: the constructor and TryAcquire set
 * it, Release clears it, and the other operations branch on it. Touch moves the modification time
 * that IsStale, called by someone without the lock, compares with the clock. The file calls go
 * through the lock's own stack reference, so the destructor drops that only after Release.
 */
#include "streaming/partial/PartialFileLock.h"

#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"
#include "core/text/PathText.h"
#include "core/text/String.h"
#include "core/time/Time.h"
#include "streaming/partial/StackFileIo.h"

#include <cerrno>
#include <climits>

namespace Halvorne::Storage
{
namespace
{
constexpr u64 kNanosecondsPerSecond = 1'000'000'000ull;
} // namespace

File::File* CreateLockFile(File::StackLayer** holder, const char* path)
{
    File::File* file = nullptr;
    if (!StackIo::Open(holder, path, 0x403 | File::OPEN_LOCK | File::OPEN_NO_FOLLOW, &file))
    {
        char text[1200];
        String::Format(text, sizeof text, "%s - Fail to create lock: %s", "CreateLockFile", path);
        Debug::PushError(3, text, Debug::FACILITY_STORAGE_LOCK);
        Debug::SetLastError(3);
        return nullptr;
    }
    return file;
}

PartialFileLock::PartialFileLock(File::StackLayer** holder, std::string path) : m_path(std::move(path))
{
    File::AssignLayer(&m_stack, *holder);
    m_file = CreateLockFile(&m_stack, m_path.c_str());
    // ELOOP is what a no-follow open reports for a symbolic link. This is decided once; a later
    // TryAcquire does not change it.
    m_linked = m_file == nullptr && Debug::GetAuxValue() == ELOOP;
}

PartialFileLock::~PartialFileLock()
{
    Release();
    File::AssignLayer(&m_stack, nullptr);
}

bool PartialFileLock::TryAcquire()
{
    if (m_file == nullptr)
    {
        m_file = CreateLockFile(&m_stack, m_path.c_str());
    }
    return m_file != nullptr;
}

bool PartialFileLock::IsStale(u32 thresholdSeconds)
{
    if (m_file != nullptr)
    {
        return false;
    }
    File::FileInfo info{};
    if (!StackIo::PathInfo(&m_stack, m_path.c_str(), &info))
    {
        return true; // no lock file at all: nobody is writing
    }
    const u64 now = Time::Now();
    // The first test keeps a heartbeat that lies in the future from wrapping to a huge age. The
    // limit itself is not stale yet: with 50 seconds, the age must exceed 50.
    return now > info.modificationTime &&
           now - info.modificationTime > static_cast<u64>(thresholdSeconds) * kNanosecondsPerSecond;
}

void PartialFileLock::Touch()
{
    if (m_file != nullptr)
    {
        (void)StackIo::SetModificationTime(&m_stack, m_path.c_str(), Time::Now());
    }
}

void PartialFileLock::Release()
{
    if (m_file != nullptr)
    {
        (void)StackIo::Delete(&m_stack, m_path.c_str());
        (void)StackIo::Close(&m_stack, m_file);
        // Makes a second Release, such as the destructor's after an explicit one, do nothing, and
        // lets TryAcquire open the file anew.
        m_file = nullptr;
    }
}

bool EnsureParentDirectory(File::StackLayer** holder, const char* path)
{
    char folder[PATH_MAX];
    char name[PATH_MAX];
    (void)File::SplitPath(path, folder, sizeof folder, name, sizeof name);
    if (folder[0] == '\0')
    {
        return true;
    }
    File::FileInfo info{};
    if (StackIo::PathInfo(holder, folder, &info) && info.kind == File::kKindDirectory)
    {
        return true;
    }
    // Creating can fail because someone else made the folder since the check above, so its
    // presence is asked for once more.
    return StackIo::CreateDirectory(holder, folder) || StackIo::PathInfo(holder, folder, &info);
}

bool SetLockOnOpen(bool on)
{
    return File::SetLockOnOpen(on);
}
} // namespace Halvorne::Storage
