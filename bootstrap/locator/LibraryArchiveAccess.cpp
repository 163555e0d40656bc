/*
 * Carries the archive interface over to the library's SFile calls. Handles pass through as
 * numbers, a file handle being the record pointer cast to an integer, so no table of open files is
 * kept here. Results that the library allocates get an owner: an enumerator is wrapped in an
 * object that closes it, and a loaded file is copied into the caller's string before its buffer is
 * freed.
 */
#include "bootstrap/locator/LibraryArchiveAccess.h"

#include "archive/enumerate/Enumerator.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileRead.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/open/ArchiveOpen.h"

#include <new>

namespace Bootstrapper
{
namespace
{
HSFILERecord* RecordOf(ArchiveFileHandle file)
{
    return reinterpret_cast<HSFILERecord*>(file);
}

class LibraryEnumerator final : public ArchiveEnumerator
{
public:
    // Takes over the enumerator and closes it on destruction; copying is deleted because two
    // wrappers would close the same one.
    explicit LibraryEnumerator(Halvorne::Vorna::Enumerator* enumerator) : m_enumerator(enumerator) {}
    ~LibraryEnumerator() override { (void)SFileCloseEnumerator(m_enumerator); }
    LibraryEnumerator(const LibraryEnumerator&) = delete;
    LibraryEnumerator& operator=(const LibraryEnumerator&) = delete;

    int Next(char* buffer, unsigned size) override
    {
        if (buffer != nullptr && size != 0)
        {
            // Terminated up front, so the caller reads an empty name if the library writes none.
            buffer[0] = '\0';
        }
        return SFileEnumerateNext(m_enumerator, buffer, size);
    }

private:
    Halvorne::Vorna::Enumerator* m_enumerator;
};
} // namespace

bool LibraryArchiveAccess::OpenArchive(const char* path, int priority, unsigned flags, ArchiveHandle* out)
{
    ArchiveHandle handle = 0;
    // A negative priority is refused before the cast, which would turn -1 into 4294967295.
    const bool opened = priority >= 0 && SFileOpenArchive(path, static_cast<Halvorne::u32>(priority), flags, &handle);
    if (out != nullptr)
    {
        *out = opened ? handle : 0;
    }
    return opened;
}

bool LibraryArchiveAccess::OpenArchiveFromFile(ArchiveFileHandle file, const char* name, int priority,
                                               unsigned flags, ArchiveHandle* out)
{
    ArchiveHandle handle = 0;
    const bool opened = priority >= 0 && SFileOpenArchiveFromFile(RecordOf(file), name,
                                                                  static_cast<Halvorne::u32>(priority), flags, &handle);
    if (out != nullptr)
    {
        *out = opened ? handle : 0;
    }
    return opened;
}

bool LibraryArchiveAccess::CloseArchive(ArchiveHandle archive)
{
    return SFileCloseArchive(archive);
}

int LibraryArchiveAccess::OpenFile(ArchiveHandle archive, const char* name, ArchiveFileHandle* out)
{
    HSFILERecord* file = nullptr;
    const int result = SFileOpenFile(archive, name, 0, &file);
    if (out != nullptr)
    {
        *out = reinterpret_cast<ArchiveFileHandle>(file);
    }
    else
    {
        (void)SFileCloseFile(file);
    }
    return result;
}

bool LibraryArchiveAccess::CloseFile(ArchiveFileHandle file)
{
    return SFileCloseFile(RecordOf(file));
}

bool LibraryArchiveAccess::LoadFile(ArchiveHandle archive, const char* name, std::string& out)
{
    void* buffer = nullptr;
    Halvorne::u32 size = 0;
    if (!SFileLoadFile(archive, name, &buffer, &size, 0, 0))
    {
        return false;
    }
    bool ok = true;
    // A failed allocation is caught so that the library's buffer is still freed below, and the
    // caller gets false instead of an exception.
    try
    {
        out.assign(static_cast<const char*>(buffer), size);
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
    }
    (void)SFileFreeBuffer(buffer);
    return ok;
}

std::unique_ptr<ArchiveEnumerator> LibraryArchiveAccess::OpenEnumerator(ArchiveHandle archive, const char* subPath,
                                                                        unsigned flags)
{
    Halvorne::Vorna::Enumerator* enumerator = nullptr;
    if (!SFileOpenArchiveEnumerator(archive, subPath, flags, &enumerator))
    {
        return nullptr;
    }
    // The non-throwing new gives null when memory runs out; no wrapper then exists to close the
    // enumerator, so it is closed directly.
    std::unique_ptr<ArchiveEnumerator> wrapped(new (std::nothrow) LibraryEnumerator(enumerator));
    if (wrapped == nullptr)
    {
        (void)SFileCloseEnumerator(enumerator);
    }
    return wrapped;
}

void LibraryArchiveAccess::DisableRepair(bool disable)
{
    SFileDisableRepair(disable);
}
} // namespace Bootstrapper
