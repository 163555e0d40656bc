#pragma once
// Assertions and fatal errors of the core library. A failed assertion goes to the
// installed handler; the default one writes one dated line to standard error and to
// "Errors/Assert.log" next to the application bundle, stops in an attached debugger
// and aborts the process, unless continuing after assertions was switched on.
//
// While one assertion is being handled, on any thread, further assertions are not
// reported (the handler's own among them).
//
// The handler, the flags and the source roots are meant to be set up before other
// threads start; they are kept safe to change at any time all the same.

#include "core/log/StackCapture.h"
#include "core/base/Types.h"

namespace Halvorne::Debug
{
using AssertHandler = void (*)(const char* expression, const char* message, const char* file, int line);
using PrintCallback = void (*)(const char* text);

constexpr u32 kAssertLineBytes = 2048;
constexpr u32 kShortFileNameBytes = 256;
constexpr u32 kAppDirectoryBytes = 512;
constexpr u32 kSourceRootBytes = 1024;
constexpr u32 kPrintBytes = 4096;
constexpr const char* kAssertFolder = "Errors";
constexpr const char* kAssertFileName = "Assert.log";

void Assert(const char* expression, const char* message, const char* file, int line);
void AssertNoMessage(const char* expression, const char* file, int line);
// Null turns reporting off.
void SetAssertHandler(AssertHandler handler);
[[nodiscard]] AssertHandler GetAssertHandler();
void DefaultAssertHandler(const char* expression, const char* message, const char* file, int line);

// The default handler does not abort while this is on (off at start).
void SetContinueAfterAssert(bool on);
// EchoToConsole writes while this is on (off at start).
void SetConsoleEcho(bool on);

// The assertion line, as the default handler writes it, for the given UTC time; cut to
// the buffer. Gives the buffer.
char* FormatAssertLine(char* buffer, u32 size, u64 time, const char* expression, const char* message,
                       const char* file, int line);
// The path of "Assert.log" ("<app directory>Errors/Assert.log"), creating its folder
// when asked. False when the application directory is unknown or the path does not fit.
[[nodiscard]] bool GetAssertLogPath(char* buffer, u32 size, bool createFolder);

// The file name without its source root ('\' read as '/'), cut to the output; gives out.
char* StripSourceRoot(const char* file, char* out, unsigned size);
// Registers the part of fullPath (made absolute) before relativePath as a source root,
// when fullPath ends with relativePath (ignoring case) and the list has room.
void AddSourceRoot(const char* relativePath, const char* fullPath);
// Forgets every source root.
void ClearSourceRoots();

// Writes the text (when not null) to standard error, stops in an attached debugger and
// aborts.
[[noreturn]] void Fatal(const char* text);
// Stops in an attached debugger; returns at once when there is none.
void BreakToDebugger();
// Formats into a 4096-byte buffer (cut) and hands the text to the callback.
void PrintTo(PrintCallback callback, const char* format, ...);
// While the console echo is on: the text and a line end to standard output.
void EchoToConsole(const char* text);
} // namespace Halvorne::Debug
