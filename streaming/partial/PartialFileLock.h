#pragma once
// The lock file of a partial file (its path followed by ".lock"): whoever holds its
// exclusive lock writes the partial file's bitfield; everyone else only reads. Its
// modification time is the holder's heartbeat.

#include "core/base/Types.h"
#include "core/file/FileStack.h"

#include <string>

namespace Halvorne::Storage
{
// Opens (creating) the lock file with an exclusive, non-blocking lock on the given
// stack; null when another open file holds it ("CreateLockFile" error, code 3, facility 2).
[[nodiscard]] File::File* CreateLockFile(File::StackLayer** holder, const char* path);

class PartialFileLock
{
public:
    // Tries to take the lock at once; not holding it is not an error.
    PartialFileLock(File::StackLayer** holder, std::string path);
    ~PartialFileLock();
    PartialFileLock(const PartialFileLock&) = delete;
    PartialFileLock& operator=(const PartialFileLock&) = delete;

    [[nodiscard]] bool IsHeld() const { return m_file != nullptr; }
    // The lock's name is taken by a symbolic link: nobody can ever hold this lock, and
    // waiting for it is pointless.
    [[nodiscard]] bool IsLinked() const { return m_linked; }
    [[nodiscard]] const std::string& Path() const { return m_path; }
    // True when held, else one more attempt.
    bool TryAcquire();
    // Not held, and the heartbeat is older than thresholdSeconds (one wall clock on
    // both sides).
    [[nodiscard]] bool IsStale(u32 thresholdSeconds);
    void Touch();
    // When held: deletes the lock file while still holding it, then closes it, so no
    // second writer can lock a name that is about to go.
    void Release();

private:
    File::StackLayer* m_stack = nullptr; // a reference of our own
    File::File* m_file = nullptr;
    std::string m_path;
    bool m_linked = false;
};

// The folder of path exists afterwards (made with all its parents when missing).
[[nodiscard]] bool EnsureParentDirectory(File::StackLayer** holder, const char* path);

// Sets the bottom file layer's process-wide lock-on-open switch (File::SetLockOnOpen):
// while on, every writing open of the process locks its file. The previous value. Lock
// files do not need it: CreateLockFile asks for the lock on its own open.
bool SetLockOnOpen(bool on);
} // namespace Halvorne::Storage
