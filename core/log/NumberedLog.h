#pragma once
// The core library's numbered log files: printf-formatted or raw text written into
// plain files chosen per call by a log number and a file name. Each write is prefixed
// with the UTC time of day; files are opened on demand, at most kSlotCount at once, and
// closed again by the flush thread once they have been open or idle too long. The first
// open of a name in a run writes the start header; a file created by a later open of
// that name gets the day header.
//
// Each log number has settings of its own; an unset setting takes log 0's value. By
// default log 3 is disabled, logs 1 and 2 close their files at the first pass after a
// write, and log 4 hands its formatted text to the text callback instead of a file.
// Relative file names are taken from the log's directory, by default the folder that
// holds the application bundle; a directory is put before the name as it is, so it
// ends in '/'. Folders are made as needed (0755); files are created 0644 and never
// opened through a symbolic link, nor are the folders a name adds below the log's
// directory (CoreLogFile.h). A path that does not fit is not written, never cut.
//
// Every entry point takes the facility's one recursive lock, which lives as long as
// the process; Acquire and Release let a caller hold it across several calls. After
// Shutdown (the module's shutdown function) every operation does nothing. Failures
// are not reported: a write whose file cannot be opened is dropped.
//
// The flush thread (record name "", a 64 KiB stack) starts with the first write; it
// wakes every 100 ms and closes idle files at most every 5 s.

#include "core/base/ModuleRegistry.h"
#include "core/base/Types.h"

#include <cstdarg>

namespace Halvorne::Log
{
constexpr int kSlotCount = 16;
constexpr int kDefaultLogCount = 6;
// Log numbers from 0 to kMaxLog are accepted.
constexpr int kMaxLog = 1023;
constexpr u32 kPathBytes = 1024;         // a path holds at most 1023 characters
constexpr u32 kCallbackTextBytes = 1024; // log 4's text is cut to this, terminator included
constexpr u32 kHeaderBytes = 4096;
constexpr u32 kSystemDescriptionBytes = 256;
constexpr u32 kModeBytes = 8;
constexpr u32 kFlushWakeMs = 100;
constexpr u32 kFlushPassMs = 5000;
constexpr int kFlushStackBytes = 64 * 1024;

// The log whose formatted text goes to the text callback.
constexpr int kCallbackLog = 4;

// Makes a header: a malloc'd text the writer frees, or null for none.
using HeaderFunction = char* (*)();
// Receives log 4's formatted text, with the lock held.
using TextCallback = void (*)(const char* fileName, const char* text);
// Clocks, replaceable for tests: the millisecond tick of the idle and open limits, and
// the time (nanoseconds since 2000) of the prefix, the headers and the run's start.
using TickSource = u32 (*)();
using ClockSource = u64 (*)();

enum LogOption : int
{
    LOG_OPTION_MODE = 0,           // text: the open mode of formatted writes ("a", "w", ...)
    LOG_OPTION_START_HEADER = 1,   // HeaderFunction
    LOG_OPTION_DAY_HEADER = 2,     // HeaderFunction
    LOG_OPTION_DISABLED = 3,       // int: writes are dropped
    LOG_OPTION_NO_TIME_PREFIX = 4, // int: writes get no time-of-day prefix
    LOG_OPTION_MAX_OPEN_MS = 5,    // int
    LOG_OPTION_IDLE_MS = 6,        // int
    LOG_OPTION_DIRECTORY = 7,      // text: base of relative names, copied, '\' read as '/'
};

// Writes, each under the lock. The Printf, VPrintf and WriteRaw forms skip the disabled
// test; PrintfToFile, VPrintfToFile and Write honour it (a log is disabled when its own
// flag or log 0's is set). Formats end their lines themselves; they are read as by
// Halvorne::String::Format ("%I64" is "%ll"), so they carry no printf attribute.
void PrintfToFile(int log, const char* fileName, const char* format, ...);
void VPrintfToFile(int log, const char* fileName, const char* format, va_list args);
void Printf(int log, const char* fileName, const char* format, ...);
void VPrintf(int log, const char* fileName, const char* format, va_list args);
void Write(int log, const char* fileName, const void* bytes, u32 length);
// Log 4 is ignored.
void WriteRaw(int log, const char* fileName, const void* bytes, u32 length);

void SetTextCallback(TextCallback callback);

// Sets one setting; 0 or null makes it log 0's again. False for a log out of range, an
// option of another kind, a mode longer than kModeBytes - 1 characters, a directory that does not
// fit a path, and after shutdown.
[[nodiscard]] bool SetOption(int log, LogOption option, int value);
[[nodiscard]] bool SetOption(int log, LogOption option, const char* text);
[[nodiscard]] bool SetOption(int log, LogOption option, HeaderFunction function);

// A log's settings, or log 0's where it has none. The texts are copied into the buffer
// (the empty text for no directory); false when the text does not fit, or after
// shutdown.
[[nodiscard]] bool GetMode(int log, char* buffer, u32 size);
[[nodiscard]] int GetMaxOpenTime(int log);
[[nodiscard]] int GetIdleTime(int log);
[[nodiscard]] bool GetDirectory(int log, char* buffer, u32 size);
[[nodiscard]] bool IsEnabled(int log);
[[nodiscard]] bool HasTimePrefix(int log);

// Closes the files that have been open or idle too long.
void FlushIdle();
// Closes every open file.
void CloseAll(int log);
// The number of settings entries (at least kDefaultLogCount); 0 after shutdown.
[[nodiscard]] int GetLogCount();

// Starts the facility on first use, takes the lock and makes sure the log's settings
// entry exists. False, without the lock, after shutdown or for a log out of range.
[[nodiscard]] bool Acquire(int log);
void Release();

// The machine's name, at most 255 characters, or "<unknown>".
void GetSystemDescription(char* buffer, u32 size);
// The standard headers (malloc'd): the run's start, and today's date.
[[nodiscard]] char* MakeStartHeader();
[[nodiscard]] char* MakeDayHeader();
// The run's start (0 before the facility starts).
[[nodiscard]] u64 GetStartTime();

// Expands a file name as a write to the log would (directory, percent sequences);
// false when the path does not fit the buffer. Creates no directory.
[[nodiscard]] bool ExpandFileName(int log, const char* fileName, char* buffer, u32 size);

// Registers "Halvorne::Log" (using "Halvorne::Time", shut down by Shutdown) and gives
// its name out. The core's static initialisation holds the use it gives.
[[nodiscard]] Using::ModuleUse RegisterModule(const char** name);
// The module's shutdown function: waits for the flush thread, closes every file and
// frees the settings. The facility does not start again.
void Shutdown();

// Null restores Halvorne::Time::GetTickMilliseconds / Halvorne::Time::Now.
void SetTickSource(TickSource source);
void SetClock(ClockSource source);
} // namespace Halvorne::Log
