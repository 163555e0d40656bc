// The enumerator base and the SFile enumeration calls.
#include "archive/enumerate/Enumerator.h"

#include "archive/globals/ArchiveErrors.h"
#include "archive/globals/ServicesEntry.h"
#include "archive/handles/ArchiveTable.h"
#include "core/text/PathText.h"

#include <new>

namespace Halvorne::Vorna
{
// Opens, steps and closes listings of an archive's names. SFileOpenArchiveEnumerator follows a
// view to its parent archive, picks the enumerator class by whether the archive has a stream, sets
// the prefix and calls Begin. SFileEnumerateNext then steps the enumerator, and
// SFileCloseEnumerator frees it. The constructor takes a reference of its own on the archive and
// the destructor gives it back, so the opening call can drop the one it used.
Enumerator::Enumerator(Archive* archive, u32 flags) : m_archive(archive), m_flags(flags)
{
    if (m_archive != nullptr)
    {
        (void)System_Vorna::GetArchivePtr(m_archive->handle, true);
    }
}

Enumerator::~Enumerator()
{
    (void)System_Vorna::ReleaseArchivePtr(m_archive);
}

// Enumerators that do not override this, such as OnDiskEnumerator, refuse a change of directory
// once opened.
bool Enumerator::Restart(const char*)
{
    return false;
}

void Enumerator::SetDirectory(const char* path)
{
    std::string prefix = path != nullptr ? path : "";
    if (prefix.size() > 1023)
    {
        prefix.resize(1023);
    }
    for (char& c : prefix)
    {
        if (c == '/')
        {
            c = '\\';
        }
    }
    // Strips the whole run of trailing separators before one is put back, so "a/b//" ends as
    // "a\b\".
    while (!prefix.empty() && prefix.back() == '\\')
    {
        prefix.pop_back();
    }
    if (!prefix.empty() || (path != nullptr && path[0] == '\\'))
    {
        prefix.push_back('\\');
    }
    m_prefix = std::move(prefix);
}
} // namespace Halvorne::Vorna

using namespace System_Vorna;
using Halvorne::Vorna::Enumerator;

bool SFileOpenArchiveEnumerator(ArchiveHandle archive, const char* subpath, u32 flags, Enumerator** out)
{
    InstallArchiveServices();
    *out = nullptr;
    Archive* record = GetArchivePtr(archive, true);
    if (record == nullptr)
    {
        return false;
    }
    char path[1024];
    // The root goes in front of subpath only for views and for archives without a stream; for the
    // others the path is subpath alone.
    const char* root = record->IsView() || record->stream == nullptr ? record->root.c_str() : "";
    if (!Halvorne::File::JoinPathChecked(path, sizeof(path), root, subpath != nullptr ? subpath : ""))
    {
        (void)ReleaseArchivePtr(record);
        ReportError(ARCHIVE_ERROR_INVALID_PARAMETER, "SFileOpenArchiveEnumerator- SFILE_ERROR_INVALID_PARAMETER");
        return false;
    }
    if (record->IsView())
    {
        // The parent handle is read before the reference is given up. The joined path becomes the
        // parent's subpath, so a view of a view adds one root at each step.
        const ArchiveHandle parent = record->parentHandle;
        (void)ReleaseArchivePtr(record);
        return SFileOpenArchiveEnumerator(parent, path, flags, out);
    }
    if ((flags & (ENUMERATE_FILES | ENUMERATE_DIRECTORIES)) == 0)
    {
        (void)ReleaseArchivePtr(record);
        ReportError(ARCHIVE_ERROR_INVALID_PARAMETER, "SFileOpenArchiveEnumerator- SFILE_ERROR_INVALID_PARAMETER");
        return false;
    }
    Enumerator* enumerator = nullptr;
    if (record->stream != nullptr)
    {
        Halvorne::Vorna::VNQEnumerator* names =
            (flags & ENUMERATE_BLOCK_ORDER)
                ? new (std::nothrow) Halvorne::Vorna::VNQEnumeratorBlockOrder(record, flags)
                : new (std::nothrow) Halvorne::Vorna::VNQEnumerator(record, flags);
        if (names != nullptr)
        {
            // SeedDirectories works from the prefix, so the prefix has to be set first.
            names->SetDirectory(path);
            names->SeedDirectories();
        }
        enumerator = names;
    }
    else
    {
        enumerator = new (std::nothrow) Halvorne::Vorna::OnDiskEnumerator(record, flags);
        if (enumerator != nullptr)
        {
            enumerator->SetDirectory(path);
        }
    }
    (void)ReleaseArchivePtr(record);
    if (enumerator == nullptr)
    {
        return false;
    }
    bool begun = false;
    // Running out of memory in Begin counts as a failed start. The delete below then also gives
    // back the enumerator's archive reference, and *out stays null.
    try
    {
        begun = enumerator->Begin();
    }
    catch (const std::bad_alloc&)
    {
        begun = false;
    }
    if (!begun)
    {
        delete enumerator;
        return false;
    }
    *out = enumerator;
    return true;
}

int SFileEnumerateNext(Enumerator* enumerator, char* buffer, u32 size)
{
    if (enumerator == nullptr)
    {
        return ENUMERATE_END;
    }
    try
    {
        return enumerator->Next(buffer, size);
    }
    catch (const std::bad_alloc&)
    {
        // An end code, so a caller's loop stops, but one that says names may be missing.
        return ENUMERATE_END_INCOMPLETE;
    }
}

bool SFileEnumeratorSetDirectory(Enumerator* enumerator, const char* directory)
{
    // Restart comes first: when it refuses, the old prefix stays in place.
    if (enumerator == nullptr || !enumerator->Restart(directory))
    {
        return false;
    }
    enumerator->SetDirectory(directory);
    return true;
}

bool SFileCloseEnumerator(Enumerator* enumerator)
{
    // A null enumerator is accepted, since delete ignores it.
    delete enumerator;
    return true;
}
