/*
 * Appends an entry about a deleted archive to the archive log, with its name and the call stack
 * that led there. WriteArchiveDeletion copies the log's path under the globals mutex and lets go
 * of it before capturing the stack and writing. Each return address then passes through
 * WriteFrame, which asks the installed symbol hook for a name. Without a log path, or when the log
 * can't be opened, nothing is written and no error is reported.
 */
#include "archive/handles/ArchiveDeletionLog.h"

#include "archive/globals/ArchiveGlobals.h"
#include "core/log/CoreLogFile.h"
#include "core/log/StackCapture.h"
#include "core/text/String.h"

#include <atomic>
#include <cstring>

namespace System_Vorna::Hooks
{
namespace
{
constinit std::atomic<SymbolLookup> g_symbolLookup{nullptr};
} // namespace

void SetSymbolLookup(SymbolLookup hook)
{
    // The release store pairs with the acquire load in GetSymbolLookup, so a thread that sees the
    // hook also sees what was set up before it was installed.
    g_symbolLookup.store(hook, std::memory_order_release);
}
SymbolLookup GetSymbolLookup()
{
    return g_symbolLookup.load(std::memory_order_acquire);
}
} // namespace System_Vorna::Hooks

namespace System_Vorna
{
namespace
{
constexpr int kLoggedFrames = 16;
constexpr u32 kSymbolBytes = 1024;

void WriteText(Halvorne::Log::CoreLogFile& file, const char* text)
{
    (void)file.Write(text, std::strlen(text));
}

// The function's name, or the address when no lookup is installed or it knows none.
void WriteFrame(Halvorne::Log::CoreLogFile& file, Hooks::SymbolLookup lookup, Halvorne::word address)
{
    char name[kSymbolBytes];
    // Starts empty, so that a missing hook and a hook that finds nothing both end in the address
    // branch below.
    name[0] = '\0';
    if (lookup != nullptr)
    {
        lookup(address, name, sizeof(name), nullptr, nullptr, 0, nullptr);
        // Ends the text even if the hook filled the buffer without a terminator, as strlen runs
        // over it next.
        name[sizeof(name) - 1] = '\0';
    }
    if (name[0] == '\0')
    {
        (void)Halvorne::String::Format(name, sizeof(name), "%p", reinterpret_cast<const void*>(address));
    }
    // The name and its line feed apart, so that a name cut at the buffer's end still
    // ends its line.
    WriteText(file, name);
    WriteText(file, "\n");
}
} // namespace

void WriteArchiveDeletion(const char* name)
{
    char path[kSettingPathBytes];
    {
        GlobalsLock g;
        // Copies the whole array, so the terminator comes along whatever the path's length.
        std::memcpy(path, g->logFile, sizeof(path));
    }
    if (path[0] == '\0')
    {
        return;
    }
    Halvorne::Log::CoreLogFile file;
    if (!file.Open(path, Halvorne::Log::LOG_FILE_APPEND, nullptr))
    {
        return;
    }
    char line[kErrorTextBytes];
    (void)Halvorne::String::Format(line, sizeof(line), "Deleting archive '%s'\n", name);
    WriteText(file, line);
    Halvorne::Debug::StackFrame frames[Halvorne::Debug::kMaxStackFrames];
    const int count = Halvorne::Debug::CaptureStack(nullptr, frames, nullptr, 1);
    const Hooks::SymbolLookup lookup = Hooks::GetSymbolLookup();
    // Stops at whichever comes first, the captured count or 16; a count of 0 leaves just the name
    // line and the dashes.
    for (int i = 0; i < count && i < kLoggedFrames; ++i)
    {
        WriteFrame(file, lookup, frames[i].returnAddress);
    }
    WriteText(file, "--------------------------\n");
}
} // namespace System_Vorna
