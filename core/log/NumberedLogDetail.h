#pragma once
// Inside the numbered logs: the facility's state and the steps its entry points are
// made of. Everything here but the clocks and the status expects the lock held.

#include "core/log/CoreLogFile.h"
#include "core/log/NumberedLog.h"
#include "core/thread/Thread.h"

#include <atomic>

namespace Halvorne::Log::Detail
{
enum Status : int
{
    STATUS_SHUT_DOWN = -1,
    STATUS_NOT_STARTED = 0,
    STATUS_RUNNING = 1,
};

struct Slot
{
    const char* name; // pool text: the name as the caller gave it; null = never used
    const char* path; // pool text: the expanded path
    CoreLogFile file;
    int log;
    u32 openTick;
    u32 lastWriteTick;
    bool headerWritten; // this slot has written a start header in this run
    bool openedRaw;
};

// A settings entry: zero or empty means log 0's value.
struct Settings
{
    char mode[kModeBytes];
    HeaderFunction startHeader;
    HeaderFunction dayHeader;
    bool disabled;
    bool noTimePrefix;
    int maxOpenMs;
    int idleMs;
    char* directory; // owned (malloc)
};

struct State
{
    std::atomic<int> status{STATUS_NOT_STARTED};
    std::atomic<u64> startTime{0};
    Slot slots[kSlotCount]{};
    char* pool = nullptr;
    u32 poolUsed = 0;
    u32 poolSize = 0;
    int logCount = 0;
    Settings* settings = nullptr;
    // The paths (malloc'd texts) whose files got their start header in this run, so that
    // a name that lost its slot and comes back does not get a second one.
    char** headedPaths = nullptr;
    u32 headedCount = 0;
    u32 headedCapacity = 0;
    Thread::ThreadRecord* flushThread = nullptr;
    bool flushStarted = false;
    std::atomic<bool> flushEnded{false};
    std::atomic<TextCallback> textCallback{nullptr};
};

constexpr u32 kInitialPoolBytes = 4096;

// The one state and its lock; neither is ever destroyed.
State& GetState();
void Lock();
void Unlock();

[[nodiscard]] u32 Tick();
[[nodiscard]] u64 Now();

// Settings (NumberedLogSettings.cpp).
[[nodiscard]] bool ReserveLogs(int log);
void FreeSettings();
[[nodiscard]] const Settings* Entry(int log); // null when the log has no entry
[[nodiscard]] const char* ModeOf(int log);
[[nodiscard]] HeaderFunction StartHeaderOf(int log);
[[nodiscard]] HeaderFunction DayHeaderOf(int log);
[[nodiscard]] bool IsEnabledLocked(int log);
[[nodiscard]] bool HasTimePrefixLocked(int log);
[[nodiscard]] int MaxOpenMsOf(int log);
[[nodiscard]] int IdleMsOf(int log);
[[nodiscard]] const char* DirectoryOf(int log); // null for none

// Names (NumberedLogFileName.cpp). Expands into buffer; false when it does not fit.
// *trustedLength (when given) gets the length of the path's leading folder that is taken
// as it is: the log's directory, or the folder of an absolute name. createDirectories
// makes that folder; the folders of the name below it are for CoreLogFile::OpenBelow.
[[nodiscard]] bool ExpandFileNameLocked(int log, const char* name, char* buffer, u32 size,
                                        bool createDirectories, u32* trustedLength);
// The file-name part with its percent sequences expanded from the run's start.
[[nodiscard]] bool ExpandPercents(const char* part, u64 startTime, char* out, u32 size);

// Texts (NumberedLogText.cpp). The prefix holds kPrefixLength characters.
constexpr u32 kPrefixLength = 14;
void FormatPrefix(u64 time, char (&out)[kPrefixLength + 1]);

// Slots (NumberedLogSlots.cpp).
[[nodiscard]] Slot* OpenLogFile(int log, const char* name, bool raw);
void CloseIdleFiles(bool forced);
void CloseSlot(Slot& slot);
void FreePool();
// Forgets which files got their start header (at shutdown).
void FreeHeadedPaths();
// Starts the flush thread unless that was tried before (NumberedLog.cpp).
void StartFlushThread();
} // namespace Halvorne::Log::Detail
