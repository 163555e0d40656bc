#pragma once
// Cross-process shared memory: a named POSIX shared-memory object holding a header area
// (264 bytes rounded up to whole pages) followed by the data, and the lock word at the
// start of the header that serialises processes.
//
// The first u32 of the header is the lock word: 0 when free, else the process id of its
// owner. The other 260 bytes of the 264 belong to the segment's user, as does the
// object's name: it stays in the system until the user unlinks it.
//
// Segments are made for the processes of the user who creates them (mode 0600), and a
// segment whose object belongs to another user is refused, so that nobody writes into
// another user's memory by accident.

#include "core/base/Types.h"

#include <sys/mman.h>

#include <cstddef>
#include <string>

namespace Halvorne::Memory
{
// The header bytes the segment's layout gives (the lock word and the user's 260).
constexpr u32 kSharedHeaderBytes = 264;
// Bytes of a segment name, terminator included.
constexpr int kSharedMemoryNameSize = 33;

// The segment name of a path and a number: 32 upper-case hexadecimal digits of the MD5
// of the path (at most 1023 characters, lower-cased, every separator '/') followed
// directly by the number in decimal. The same file reached as X:\Dir\File and
// x:/dir/file gets the same name. A null path reads as the empty text; false only
// for a null out.
[[nodiscard]] bool SharedMemoryName(const char* path, int number, char out[kSharedMemoryNameSize]);
// The same without lower-casing: on a case-sensitive file system, paths that differ
// only in case are different files and get different names.
[[nodiscard]] bool SharedMemoryNameExact(const char* path, int number, char out[kSharedMemoryNameSize]);

struct SharedMemory
{
    std::string m_name;
    u32 m_size = 0; // data bytes asked for
    int m_descriptor = -1;
    void* m_data = MAP_FAILED;
    int* m_header = static_cast<int*>(MAP_FAILED);
    // What is mapped, in bytes: Close unmaps exactly these.
    std::size_t m_dataLength = 0;
    std::size_t m_headerLength = 0;

    // Opens the object of that name, creating it when it does not exist, makes it at
    // least big enough for the header area and size data bytes (it never shrinks an
    // existing object, which other processes may have mapped), and maps the data (size
    // rounded up to pages, from the object's offset HeaderAreaSize()) and the header
    // area. The name is a segment name without a leading '/' (one is accepted). Null on
    // failure, with the last error set and an error record pushed: 87 for a missing
    // name or a size of 0, 8 when memory runs out, errno + 100 (errno also in the
    // error state's second word) when the system refuses, EACCES + 100 for an object
    // of another user. An object that this call created is removed again when it fails.
    [[nodiscard]] static SharedMemory* Open(const char* name, u32 size);
    // Unmaps both areas, closes the descriptor and frees the record; null does nothing.
    static void Close(SharedMemory* segment);
    // Removes the name from the system; segments already open keep their memory. False
    // (with the error reported as by Open) when it cannot be removed.
    [[nodiscard]] static bool Unlink(const char* name);

    // 264 bytes rounded up to whole pages: one page with 4096-byte pages.
    [[nodiscard]] static u32 HeaderAreaSize();

    // The lock word, or null when the header is not mapped.
    [[nodiscard]] u32* LockWord() const;
};

// The lock word's operations, for any u32 that several processes map; processId is the
// caller's own (getpid()). The lock is not re-entrant and gives no protection between
// threads of one process: they all carry the same process id. Ordering: taking the word
// acquires, freeing it releases, so what the owner wrote is seen by the next owner.
//
// One attempt: takes a free word, or a word whose owner no longer exists (or holds no
// valid process id); true when the word now holds processId.
[[nodiscard]] bool TryLockSharedWord(u32* lockWord, int processId);
// Tries until owned, yielding between attempts, for as long as a live owner holds it.
void LockSharedWord(u32* lockWord, int processId);
// Frees the word when processId owns it; false (word unchanged) otherwise.
bool UnlockSharedWord(u32* lockWord, int processId);

// Holds a segment's lock for its scope: acquires the lock word of *segment (nothing
// when segment or *segment is null) and releases that same word when it ends.
class SharedMemoryLock
{
public:
    SharedMemoryLock(int processId, SharedMemory** segment);
    ~SharedMemoryLock();
    SharedMemoryLock(const SharedMemoryLock&) = delete;
    SharedMemoryLock& operator=(const SharedMemoryLock&) = delete;

private:
    u32* m_lockWord = nullptr;
    int m_processId;
};
} // namespace Halvorne::Memory
