#include "archive/handles/ArchiveDeletionLog.h"

#include "archive/globals/ArchiveGlobals.h"
#include "core/log/CoreLogFile.h"
#include "core/log/StackCapture.h"
#include "core/text/String.h"

#include <dlfcn.h>

#include <cstring>

namespace System_Vorna
{
namespace
{
constexpr int kLoggedFrames = 16;

void WriteLine(Halvorne::Log::CoreLogFile& file, const char* text)
{
    (void)file.Write(text, std::strlen(text));
}
} // namespace

void WriteArchiveDeletion(const char* name)
{
    char path[kSettingPathBytes];
    {
        GlobalsLock g;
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
    WriteLine(file, line);
    Halvorne::Debug::StackFrame frames[Halvorne::Debug::kMaxStackFrames];
    const int count = Halvorne::Debug::CaptureStack(nullptr, frames, nullptr, 1);
    for (int i = 0; i < count && i < kLoggedFrames; ++i)
    {
        const void* address = reinterpret_cast<const void*>(frames[i].returnAddress);
        Dl_info info{};
        if (dladdr(address, &info) != 0 && info.dli_sname != nullptr)
        {
            (void)Halvorne::String::Format(line, sizeof(line), "%s\n", info.dli_sname);
        }
        else
        {
            (void)Halvorne::String::Format(line, sizeof(line), "%p\n", address);
        }
        WriteLine(file, line);
    }
    WriteLine(file, "--------------------------\n");
}
} // namespace System_Vorna
