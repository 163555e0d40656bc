// Assertions, fatal errors, the console echo and source roots.
#include "core/log/Assert.h"

#include "core/file/AppPaths.h"
#include "core/log/CoreLogFile.h"
#include "core/file/FileApi.h"
#include "core/text/String.h"
#include "core/time/Time.h"
#include "platform/Debugger.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Halvorne::Debug
{
namespace
{
constexpr u32 kFileNameCopyBytes = 512;
constexpr u32 kRelativeRootBytes = 256;
constexpr u32 kAbsoluteRootBytes = 256;
constexpr u32 kPathBytes = 1024;

constinit std::atomic<AssertHandler> g_handler{DefaultAssertHandler};
// Counts the calls to Assert now running on all threads; only the call that raises it from 0 runs
// the handler.
constinit std::atomic<int> g_inProgress{0};
constinit std::atomic<bool> g_continue{false};
constinit std::atomic<bool> g_echo{false};

// Source roots, one terminated text after another.
constinit pthread_mutex_t g_rootsLock = PTHREAD_MUTEX_INITIALIZER;
constinit char g_roots[kSourceRootBytes] = {};
constinit u32 g_rootsUsed = 0;

// Holds the lock for a scope, so early returns release it too. Code under it must not raise an
// assertion: the default handler comes back here through StripSourceRoot, and a default mutex must
// not be locked twice by one thread.
class RootsLock
{
public:
    RootsLock() { (void)pthread_mutex_lock(&g_rootsLock); }
    ~RootsLock() { (void)pthread_mutex_unlock(&g_rootsLock); }
    RootsLock(const RootsLock&) = delete;
    RootsLock& operator=(const RootsLock&) = delete;
};

// Keeps a null text away from "%s", which must not be given one.
const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// Copies at most size - 1 characters, '\' as '/'; gives the length, or size when the
// text did not fit.
u32 CopyPosix(char* out, const char* text, u32 size)
{
    u32 length = 0;
    for (; text[length] != '\0'; ++length)
    {
        // Leaves room for the terminator, so size must be at least 1. With size 4, "abc" fits and
        // gives 3, while "abcd" is cut to "abc" and gives 4. Each character is read before its
        // place is written, so out and text may be the same buffer.
        if (length + 1 >= size)
        {
            out[length] = '\0';
            return size;
        }
        out[length] = text[length] == '\\' ? '/' : text[length];
    }
    out[length] = '\0';
    return length;
}

// Straight to the descriptor: no stream lock or buffer between a failing program and
// its last words.
void WriteStandardError(const char* text)
{
    u64 left = String::Length(text);
    while (left > 0)
    {
        const ssize_t written = write(STDERR_FILENO, text, left);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        // A write of 0 bytes ends the loop as an error does; otherwise it could spin here forever.
        if (written <= 0)
        {
            return;
        }
        text += written;
        left -= static_cast<u64>(written);
    }
}

void AppendToAssertLog(const char* text)
{
    char path[kPathBytes];
    // The folder is not created here because OpenBelow makes it without following links. The path
    // ends in "Errors/Assert.log", 17 characters, so "/Apps/Errors/Assert.log" with its 23 leaves
    // 6, the trusted part "/Apps/".
    if (!GetAssertLogPath(path, sizeof path, false))
    {
        return;
    }
    // The application's folder as it is; "Errors" made there, and neither it nor the
    // file passed through as a link.
    const u32 folderLength = String::Length(path) -
                             static_cast<u32>(std::strlen(kAssertFolder) + 1 + std::strlen(kAssertFileName));
    Log::CoreLogFile file;
    if (file.OpenBelow(path, folderLength, Log::LOG_FILE_APPEND, nullptr))
    {
        (void)file.Write(text, String::Length(text));
    }
}
} // namespace

void Assert(const char* expression, const char* message, const char* file, int line)
{
    // Lowers the count on every way out, also for a call that found another assertion in progress
    // and reported nothing. Without that, one skipped call would silence all later assertions.
    struct Leave
    {
        ~Leave() { g_inProgress.fetch_sub(1, std::memory_order_acq_rel); }
    } leave;
    if (g_inProgress.fetch_add(1, std::memory_order_acq_rel) == 0)
    {
        // Loaded once, so the pointer tested is the pointer called even when another thread swaps
        // the handler in between.
        if (const AssertHandler handler = g_handler.load(std::memory_order_acquire))
        {
            handler(expression, message, file, line);
        }
    }
}

void AssertNoMessage(const char* expression, const char* file, int line)
{
    Assert(expression, "", file, line);
}

void SetAssertHandler(AssertHandler handler)
{
    g_handler.store(handler, std::memory_order_release);
}

AssertHandler GetAssertHandler()
{
    return g_handler.load(std::memory_order_acquire);
}

void SetContinueAfterAssert(bool on)
{
    g_continue.store(on, std::memory_order_release);
}

void SetConsoleEcho(bool on)
{
    g_echo.store(on, std::memory_order_release);
}

char* FormatAssertLine(char* buffer, u32 size, u64 time, const char* expression, const char* message,
                       const char* file, int line)
{
    if (buffer == nullptr || size == 0)
    {
        return buffer;
    }
    Time::CalendarTime now{};
    Time::ToCalendar(time, &now);
    char shortName[kShortFileNameBytes];
    (void)StripSourceRoot(file, shortName, sizeof shortName);
    const int length =
        String::Format(buffer, size, "%04d/%02d/%02d %02d:%02d:%02d  %s(%d) : Assertion failed: %s  \"%s\"\n",
                       now.year, now.month, now.day, now.hour, now.minute, now.second, shortName, line,
                       OrEmpty(expression), OrEmpty(message));
    // A cut line still ends its line.
    if (length > 0 && static_cast<u64>(length) >= size && size >= 2)
    {
        // The terminator takes the last byte, so the line end replaces the character before it: in
        // a 2048-byte buffer that is index 2046.
        buffer[size - 2] = '\n';
    }
    return buffer;
}

bool GetAssertLogPath(char* buffer, u32 size, bool createFolder)
{
    if (buffer == nullptr || size == 0)
    {
        return false;
    }
    char directory[kAppDirectoryBytes];
    if (!Process::GetAppDirectory(directory, sizeof directory))
    {
        return false;
    }
    // A full buffer may hold a cut path, which must not be acted on.
    const u32 directoryLength = String::Length(directory);
    // Lengths up to 510 pass; 511 characters fill the 512-byte buffer and are refused.
    if (directoryLength + 1 >= sizeof directory)
    {
        return false;
    }
    // No '/' is put between the directory and "Errors", so the directory has to bring its own. For
    // 20 characters the sums are 26 and 37, and the buffer needs at least 38 bytes with the
    // terminator. Checking this first means the appends below cannot cut the path.
    const u64 folderLength = directoryLength + std::strlen(kAssertFolder);
    const u64 pathLength = folderLength + 1 + std::strlen(kAssertFileName);
    if (pathLength >= size)
    {
        return false;
    }
    (void)CopyPosix(buffer, directory, size);
    (void)String::Append(buffer, kAssertFolder, size);
    if (createFolder)
    {
        // A folder that cannot be made shows as a failed open.
        (void)Log::CreateLogFolder(buffer);
    }
    (void)String::Append(buffer, "/", size);
    (void)String::Append(buffer, kAssertFileName, size);
    return true;
}

// Reports to standard error first, since that needs neither a path nor a file, then to the log,
// and only then stops or aborts, so both records exist by the time the process ends. With
// continuing switched on it returns, and the code that failed the assertion runs on.
void DefaultAssertHandler(const char* expression, const char* message, const char* file, int line)
{
    char text[kAssertLineBytes];
    (void)FormatAssertLine(text, sizeof text, Time::Now(), expression, message, file, line);
    WriteStandardError(text);
    AppendToAssertLog(text);
    BreakToDebugger();
    if (!g_continue.load(std::memory_order_acquire))
    {
        std::abort();
    }
}

// Puts the whole name into out first, so a name under no root comes back unstripped. The roots are
// then tried in the order they were added, ignoring case, and the first that matches wins, even if
// a later one is longer. The name is cut to 511 characters before the comparison.
char* StripSourceRoot(const char* file, char* out, unsigned size)
{
    if (out == nullptr || size == 0)
    {
        return out;
    }
    char name[kFileNameCopyBytes];
    (void)CopyPosix(name, OrEmpty(file), sizeof name);
    (void)String::Copy(out, name, size);
    const RootsLock lock;
    for (u32 at = 0; at < g_rootsUsed;)
    {
        const char* root = g_roots + at;
        const u32 length = String::Length(root);
        if (String::EqualPrefixNoCase(name, root, length))
        {
            (void)String::Copy(out, name + length, size);
            break;
        }
        // Steps over the root and its terminator: with "/src/" and "/lib/" stored, at goes 0, 6,
        // 12, and 12 equals g_rootsUsed.
        at += length + 1;
    }
    return out;
}

// Derives the root by taking the relative path off the end of the absolute one.
// "core/log/Assert.cpp" (19 characters) and "/src/core/log/Assert.cpp" (24) leave 5, the root
// "/src/". Anything that does not fit or does not match is dropped silently, leaving the list
// unchanged.
void AddSourceRoot(const char* relativePath, const char* fullPath)
{
    if (relativePath == nullptr || fullPath == nullptr)
    {
        return;
    }
    char relative[kRelativeRootBytes];
    if (CopyPosix(relative, relativePath, sizeof relative) >= sizeof relative)
    {
        return;
    }
    char absolute[kAbsoluteRootBytes];
    // Never cut: a path that does not fit fails.
    if (!File::MakeAbsolutePath(fullPath, absolute, sizeof absolute, false))
    {
        return;
    }
    (void)CopyPosix(absolute, absolute, sizeof absolute);
    const u32 relativeLength = String::Length(relative);
    const u32 absoluteLength = String::Length(absolute);
    // The length test has to come first: with a longer relative path, the pointer in the second
    // test would lie before the start of absolute.
    if (relativeLength > absoluteLength ||
        !String::EqualNoCase(absolute + absoluteLength - relativeLength, relative))
    {
        return;
    }
    const u32 rootLength = absoluteLength - relativeLength;
    const RootsLock lock;
    if (g_rootsUsed + String::Length(fullPath) + 1 > kSourceRootBytes ||
        g_rootsUsed + rootLength + 1 > kSourceRootBytes)
    {
        return;
    }
    // Only the root's characters are copied, so the terminator is added by hand. StripSourceRoot
    // needs it to find where the next root starts.
    std::memcpy(g_roots + g_rootsUsed, absolute, rootLength);
    g_roots[g_rootsUsed + rootLength] = '\0';
    g_rootsUsed += rootLength + 1;
}

void ClearSourceRoots()
{
    const RootsLock lock;
    // Resetting the used count is what empties the list, as the walk stops there; older bytes
    // beyond the first may stay until overwritten.
    g_rootsUsed = 0;
    g_roots[0] = '\0';
}

// Bypasses the assertion handler, its in-progress count and the continue flag, so it ends the
// process even from inside a handler. Nothing goes to "Assert.log".
void Fatal(const char* text)
{
    if (text != nullptr)
    {
        WriteStandardError(text);
    }
    BreakToDebugger();
    std::abort();
}

void BreakToDebugger()
{
    Platform::Debugger();
}

void PrintTo(PrintCallback callback, const char* format, ...)
{
    if (callback == nullptr || format == nullptr)
    {
        return;
    }
    char text[kPrintBytes];
    va_list args;
    va_start(args, format);
    (void)String::VFormat(text, sizeof text, format, args);
    va_end(args);
    // The text lives on this function's stack, so a callback that keeps it must copy it.
    callback(text);
}

void EchoToConsole(const char* text)
{
    if (!g_echo.load(std::memory_order_acquire))
    {
        return;
    }
    // Null prints as an empty line. The flush makes each line appear at once even when standard
    // output is a pipe or file, and keeps it from being lost in an abort, which need not flush
    // streams.
    std::fputs(OrEmpty(text), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace Halvorne::Debug
