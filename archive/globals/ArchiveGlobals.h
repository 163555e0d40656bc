#pragma once
// The archive library's process-wide state: the 256 handle slots, the library
// settings (base path, archive log file, switches) under one recursive mutex, and the
// library's cache of idle worker threads. The first call of GetArchiveGlobals builds
// it once, however many threads arrive together.
//
// The switches are atomic words as well as guarded by the mutex, so that readers on
// hot paths (verify-on-read, the repair switch) never race a setter.

#include "archive/globals/ArchiveErrors.h"
#include "core/sync/Lock.h"
#include "core/thread/WorkerCache.h"

#include <atomic>

namespace System_Vorna
{
struct Archive;

constexpr int kHandleSlots = 256;
constexpr u32 kSettingPathBytes = 260;

// Reference counts of a slot: 0 free; kSlotBusy while it is claimed or torn down;
// n > 0 references, one of them the handle's own.
constexpr i32 kSlotBusy = static_cast<i32>(0xDEAD8000u);
constexpr u32 kSlotClosed = 0x80000000u; // state word after SFileCloseArchive

struct ArchiveHandleSlot
{
    std::atomic<u32> handleLow{0};
    std::atomic<u32> handleHigh{0};
    std::atomic<Archive*> archive{nullptr};
    std::atomic<i32> count{0};
    std::atomic<u32> state{0};
};

struct Globals
{
    ArchiveHandleSlot slots[kHandleSlots];
    std::atomic<u32> slotCursor{0};
    u32 searchFlags = 0;
    char basePath[kSettingPathBytes] = {};
    char logFile[kSettingPathBytes] = {};
    std::atomic<Halvorne::word> verifyOnRead{0};
    std::atomic<u8> attributesDisabled{0};
    std::atomic<u8> readFallbackDisabled{0};
    std::atomic<u8> repairsDisabled{0};
    Halvorne::Lock::Mutex mutex{};
    Halvorne::Thread::WorkerCache* workerCache = nullptr;
};

[[nodiscard]] Globals* GetArchiveGlobals();

// Holds the globals mutex for a scope.
class GlobalsLock
{
public:
    GlobalsLock();
    ~GlobalsLock();
    GlobalsLock(const GlobalsLock&) = delete;
    GlobalsLock& operator=(const GlobalsLock&) = delete;
    [[nodiscard]] Globals* operator->() const { return m_globals; }

private:
    Globals* m_globals;
};

[[nodiscard]] bool RepairsDisabled();
[[nodiscard]] bool AttributesDisabled();

// Tears the globals down (the module's shutdown); a later GetArchiveGlobals builds
// them again.
void ShutdownArchiveGlobals();
} // namespace System_Vorna

// Library settings.
[[nodiscard]] bool SFileSetBasePath(const char* path);
void SFileGetBasePath(char* buffer, Halvorne::u32 size);
[[nodiscard]] bool SFileSetArchiveLogFile(const char* path);
void SFileSetAttributesEnabled(bool enabled);
void SFileSetReadFallback(bool enabled);
[[nodiscard]] bool SFileGetReadFallback();
void SFileDisableRepair(bool disable);
void SFileSetVerifyOnRead(Halvorne::word on);
[[nodiscard]] Halvorne::word SFileGetVerifyOnRead();
void SFileSetDefaultSearchFlags(Halvorne::u32 flags);
[[nodiscard]] Halvorne::u32 SFileGetDefaultSearchFlags();
[[nodiscard]] Halvorne::Lock::Mutex* SFileGetGlobalsMutex();
[[nodiscard]] Halvorne::u32* SFileGetDefaultSearchFlagsAddress();
void SFileNormalizePathSeparators(const char* path, char* buffer, Halvorne::u32 size);

// The archive library's worker cache.
void SetArchiveWorkerCacheMax(int max);
[[nodiscard]] Halvorne::Thread::WorkerCache* GetArchiveWorkerCache();
