// The library's last error and its error records.
#include "archive/globals/ArchiveErrors.h"

#include "core/base/ErrorChain.h"
#include "core/text/String.h"

#include <atomic>
#include <cstdarg>

namespace
{
// Shared by every thread; atomic so that concurrent failures never race.
constinit std::atomic<Halvorne::u32> g_lastError{0};

void VPush(int code, const char* format, va_list args)
{
    char text[System_Vorna::kErrorTextBytes];
    (void)Halvorne::String::VFormat(text, sizeof(text), format, args);
    Halvorne::Debug::PushError(code, text, Halvorne::Debug::FACILITY_ARCHIVE);
}
} // namespace

namespace System_Vorna
{
void ReportError(int code, const char* format, ...)
{
    SFileSetLastError(static_cast<u32>(code));
    va_list args;
    va_start(args, format);
    VPush(code, format, args);
    va_end(args);
}

void PushArchiveError(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPush(code, format, args);
    va_end(args);
}
} // namespace System_Vorna

void SFileSetLastError(Halvorne::u32 code)
{
    g_lastError.store(code, std::memory_order_relaxed);
}

Halvorne::u32 SFileGetLastError()
{
    return g_lastError.load(std::memory_order_relaxed);
}
