// The library-wide settings: base path, archive log file, switches, search flags.
#include "archive/globals/ArchiveGlobals.h"

#include "core/file/AppPaths.h"
#include "core/text/String.h"

#include <cstring>

using namespace System_Vorna;

namespace
{
// 258 characters, one separator and the terminating NUL fill the 260 bytes of basePath exactly.
constexpr u32 kMaxBasePath = 258; // characters, before the trailing separator

} // namespace

bool SFileSetBasePath(const char* path)
{
    GlobalsLock g;
    // Null or empty goes back to the application's directory. The result is true even when that
    // directory can't be had and the base path ends up empty.
    if (path == nullptr || path[0] == '\0')
    {
        if (!Halvorne::Process::GetAppDirectory(g->basePath, sizeof(g->basePath)))
        {
            g->basePath[0] = '\0';
        }
        return true;
    }
    std::size_t length = std::strlen(path);
    // Checked before anything is written, so a refused path leaves the old one in place.
    if (length > kMaxBasePath)
    {
        ReportError(ARCHIVE_ERROR_BAD_PATHNAME, "SFileSetBasePath - SFILE_ERROR_BAD_PATHNAME");
        return false;
    }
    // The path's first separator decides the one appended: "a\b/c" ends in '\', while "data" has
    // none and gets '/'.
    const char* first = std::strpbrk(path, "/\\");
    const char separator = first != nullptr ? *first : '/';
    std::memcpy(g->basePath, path, length);
    // Drops all trailing separators so that exactly one is put back: "data//" shrinks from 6 to 4
    // characters and becomes "data/". A lone "/" shrinks to 0 and becomes "/" again.
    while (length > 0 && (g->basePath[length - 1] == '/' || g->basePath[length - 1] == '\\'))
    {
        --length;
    }
    g->basePath[length] = separator;
    g->basePath[length + 1] = '\0';
    return true;
}

void SFileGetBasePath(char* buffer, Halvorne::u32 size)
{
    GlobalsLock g;
    (void)Halvorne::String::Copy(buffer, g->basePath, size);
}

bool SFileSetArchiveLogFile(const char* path)
{
    GlobalsLock g;
    if (path == nullptr)
    {
        g->logFile[0] = '\0';
        return true;
    }
    const std::size_t length = std::strlen(path);
    // The NUL needs a byte of its own, so 259 characters is the longest path taken.
    if (length >= kSettingPathBytes)
    {
        ReportError(ARCHIVE_ERROR_BAD_PATHNAME, "SFileSetArchiveLogFile - SFILE_ERROR_BAD_PATHNAME");
        return false;
    }
    // Runs up to and including length, so the terminator is copied too; an empty path therefore
    // clears the setting just as null does.
    for (std::size_t i = 0; i <= length; ++i)
    {
        g->logFile[i] = path[i] == '\\' ? '/' : path[i];
    }
    return true;
}

void SFileSetAttributesEnabled(bool enabled)
{
    GlobalsLock g;
    // Kept inverted, so that the zeroed starting state means enabled.
    g->attributesDisabled.store(enabled ? 0 : 1, std::memory_order_relaxed);
}

void SFileSetReadFallback(bool enabled)
{
    GlobalsLock g;
    g->readFallbackDisabled.store(enabled ? 0 : 1, std::memory_order_relaxed);
}

bool SFileGetReadFallback()
{
    return GetArchiveGlobals()->readFallbackDisabled.load(std::memory_order_relaxed) == 0;
}

void SFileDisableRepair(bool disable)
{
    GlobalsLock g;
    g->repairsDisabled.store(disable ? 1 : 0, std::memory_order_relaxed);
}

// Takes no mutex: the setting is a single atomic word that is replaced whole.
void SFileSetVerifyOnRead(Halvorne::word on)
{
    GetArchiveGlobals()->verifyOnRead.store(on, std::memory_order_relaxed);
}

Halvorne::word SFileGetVerifyOnRead()
{
    return GetArchiveGlobals()->verifyOnRead.load(std::memory_order_relaxed);
}

void SFileSetDefaultSearchFlags(Halvorne::u32 flags)
{
    GlobalsLock g;
    g->searchFlags = flags;
}

Halvorne::u32 SFileGetDefaultSearchFlags()
{
    GlobalsLock g;
    // Gives the low two bits only, though the setter stores the whole word: 7 is stored as 7 and
    // read here as 3.
    return g->searchFlags & 3u;
}

Halvorne::Lock::Mutex* SFileGetGlobalsMutex()
{
    return &GetArchiveGlobals()->mutex;
}

// Hands out the stored word itself, unmasked. It is not atomic, so users of the pointer need the
// mutex from SFileGetGlobalsMutex against concurrent setters.
Halvorne::u32* SFileGetDefaultSearchFlagsAddress()
{
    return &GetArchiveGlobals()->searchFlags;
}

void SFileNormalizePathSeparators(const char* path, char* buffer, Halvorne::u32 size)
{
    if (buffer == nullptr || size == 0)
    {
        return;
    }
    (void)Halvorne::String::Copy(buffer, path != nullptr ? path : "", size);
    // Works on the copy, so the caller's path stays unchanged; a null path has become an empty
    // text.
    for (char* c = buffer; *c != '\0'; ++c)
    {
        if (*c == '\\')
        {
            *c = '/';
        }
    }
}
