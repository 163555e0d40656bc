// SFileCopyFile and its fast and slow forms.
#include "archive/writing/FileCopy.h"

#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/globals/ArchiveErrors.h"
#include "archive/handles/ArchiveQueries.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/writing/FileCreate.h"

#include <cstdio>
#include <memory>
#include <new>

using namespace System_Vorna;

namespace
{
// Copies an open file into an archive in one of two ways, the second serving as fallback for the
// first. The fast way moves the stored bytes straight from the owning archive's stream and gives
// the target the source's entry, so nothing is unpacked or packed again. The slow way reads the
// contents through the source's own stream and lets the caller's flags decide how the target
// stores them. Both create the target, pass pieces of at most 128 KiB through a PieceBuffer, close
// the copy, and ask for its deletion if a piece or the close failed.
constexpr u32 kPieceBytes = 0x20000;
constexpr u32 kInlineBytes = 4096;
// The value equals kPatchFile in FileCreate.cpp, so a copy that asks for a patch entry goes the
// slow way.
constexpr u32 kNoFastCopy = 0x100000;
constexpr u32 kEncryptionBits = 0x000F0000u;
constexpr u32 kSingleUnit = 0x01000000u;
constexpr u32 kCompressed = 0x200;
constexpr u32 kDeleteOnDisk = 0x9;
constexpr int kCannotCreateCopy = 2001;
constexpr int kCopyReadFailed = 2002;
constexpr int kCopyWriteFailed = 2003;

bool Fail(const char* line, int code, const char* record)
{
    std::fputs(line, stderr);
    ReportError(code, "%s", record);
    return false;
}

// A piece buffer: small copies stay inline.
class PieceBuffer
{
public:
    // Callers must cap wanted at kPieceBytes, since the heap block has that one size. The pointer
    // can change between calls: a copy of 131172 bytes gets the heap block for its first 131072
    // and the inline array for the last 100, so it has to be fetched anew for each piece. Null
    // means the allocation failed.
    u8* Get(u32 wanted)
    {
        if (wanted <= kInlineBytes)
        {
            return m_inline;
        }
        if (m_heap == nullptr)
        {
            m_heap.reset(new (std::nothrow) u8[kPieceBytes]);
        }
        return m_heap.get();
    }

private:
    u8 m_inline[kInlineBytes];
    std::unique_ptr<u8[]> m_heap;
};

// The result is dropped because the copy returns false either way. The disk value contains the 0x8
// bit, without which SFileDeleteFile refuses archive handle 0.
void DeleteTarget(ArchiveHandle target, const char* name, u32 flags)
{
    (void)SFileDeleteFile(target, name, (flags & CREATE_ON_DISK) ? kDeleteOnDisk : 0);
}

// Holds a target's checksum flags at 0 for a raw copy and puts them back.
class ChecksumsOff
{
public:
    explicit ChecksumsOff(ArchiveHandle target) : m_target(target) {}
    ~ChecksumsOff()
    {
        if (m_changed)
        {
            (void)SFileSetChecksumFlags(m_target, m_saved);
        }
    }
    ChecksumsOff(const ChecksumsOff&) = delete;
    ChecksumsOff& operator=(const ChecksumsOff&) = delete;
    [[nodiscard]] bool Read() { return SFileGetChecksumFlags(m_target, &m_saved); }
    // Read must have succeeded before this: the destructor puts back m_saved, which is 0 until
    // then. m_changed stays false when the call fails, so nothing is restored that was not
    // changed.
    [[nodiscard]] bool Clear() { return m_changed = SFileSetChecksumFlags(m_target, 0); }

private:
    ArchiveHandle m_target;
    u32 m_saved = 0;
    bool m_changed = false;
};
} // namespace

bool CanCopyFileFast(HSFILERecord* source, ArchiveHandle target, u32 flags, u64 startOffset)
{
    // A start offset counts bytes of the contents and has no matching place in packed data, so
    // anything but 0 rules out the raw copy.
    if ((flags & kNoFastCopy) || startOffset != 0 || source == nullptr || source->stream == nullptr ||
        (source->stream->entry.flags & kEncryptionBits) != 0 || source->stream->archive == nullptr)
    {
        return false;
    }
    Archive* owner = source->stream->archive;
    ArchiveLock to(target);
    // The sector size belongs to the archive and not to the file, so raw sectors cut for one size
    // would be misread under another.
    return to && to->Stream() != nullptr && owner->Stream() != nullptr && owner->sectorSize == to->sectorSize;
}

namespace System_Vorna
{
bool CopyFileFast(HSFILERecord* source, ArchiveHandle target, const char* name, u32 flags)
{
    IOStream* from = source != nullptr ? source->stream : nullptr;
    Archive* owner = from != nullptr ? from->archive : nullptr;
    if (owner == nullptr)
    {
        return Fail("System_Vorna::CopyFileFast: sourceFile->GetOwnerArchive() returned NULL\n",
                    ARCHIVE_ERROR_NOT_ARCHIVE, "InternalCopyFileFast - SFILE_ERROR_NOT_ARCHIVE");
    }
    const BlockEntry entry = from->entry;
    // ~0 stands for an unknown size. The upper bound is there because SFileCreateFile takes 32
    // bits, and the cast below would cut a larger value.
    if (entry.storedSize == ~0ull || entry.storedSize > 0xFFFFFFFFull)
    {
        return Fail("System_Vorna::CopyFileFast: sourceFile->GetFileCompressedSize() failed\n",
                    ARCHIVE_ERROR_INVALID_HANDLE, "System_Vorna::CopyFileFast - SFILE_ERROR_INVALID_HANDLE");
    }
    // The flags have to be 0 before SFileCreateFile runs, because StreamLayers chooses the
    // checksum layer from them at creation. The guard restores them on each return below.
    ChecksumsOff checksums(target);
    if (!checksums.Read())
    {
        return Fail("System_Vorna::CopyFileFast: SFileGetChecksumFlags() failed\n", ARCHIVE_ERROR_NOT_ARCHIVE,
                    "System_Vorna::CopyFileFast - SFILE_ERROR_NOT_ARCHIVE");
    }
    if (!checksums.Clear())
    {
        return Fail("System_Vorna::CopyFileFast: SFileSetChecksumFlags() failed\n", ARCHIVE_ERROR_NOT_ARCHIVE,
                    "System_Vorna::CopyFileFast - SFILE_ERROR_NOT_ARCHIVE");
    }
    HSFILERecord* copy = nullptr;
    // The packing flags are taken out because the bytes arrive already packed. Contents of 1000
    // bytes stored in 400 are created here with size 400, and the entry taken over below brings
    // back the 1000.
    if (!SFileCreateFile(target, name, static_cast<u32>(entry.storedSize), flags & ~(kSingleUnit | kCompressed),
                         &copy))
    {
        return Fail("System_Vorna::CopyFileFast: SFileCreateFile() failed\n", kCannotCreateCopy,
                    "System_Vorna::CopyFileFast - SFILE_ERROR_CANNOT_CREATE_COPY_FILE");
    }
    // The target describes the source's stored bytes; it keeps its own place.
    BlockEntry& described = copy->stream->entry;
    const u64 place = described.filePosition;
    described = entry;
    described.filePosition = place;
    {
        ArchiveLock lock(target);
        if (lock && copy->stream->entryIndex >= 0)
        {
            BlockEntry listed = described;
            listed.flags &= ~kFileExists; // visible once its bytes are there
            (void)SetArchiveFileEntry(lock.Get(), static_cast<u32>(copy->stream->entryIndex), listed);
        }
    }
    PieceBuffer buffer;
    bool ok = true;
    // Reading from the archive's stream at the entry's position bypasses the source file's own
    // layers. 300000 stored bytes move as 131072, 131072 and 37856; a stored size of 0 skips the
    // loop and leaves an empty copy.
    for (u64 at = 0; ok && at < entry.storedSize; at += kPieceBytes)
    {
        const u32 piece = static_cast<u32>(std::min<u64>(kPieceBytes, entry.storedSize - at));
        u8* bytes = buffer.Get(piece);
        if (bytes == nullptr || !StreamReadAt(owner->Stream(), bytes, entry.filePosition + at, piece, nullptr))
        {
            ok = Fail("System_Vorna::CopyFileFast: Read() failed\n", kCopyReadFailed,
                      "System_Vorna::CopyFileFast - SFILE_ERROR_COPY_READ_FAILED");
        }
        else if (!SFileWriteFile(copy, bytes, piece))
        {
            ok = Fail("System_Vorna::CopyFileFast: Write() failed\n", kCopyWriteFailed,
                      "System_Vorna::CopyFileFast - SFILE_ERROR_COPY_WRITE_FAILED");
        }
    }
    // The close stands on the left of && so that it runs even after a failed piece. It also has to
    // come before the deletion.
    ok = SFileCloseFile(copy) && ok;
    if (!ok)
    {
        DeleteTarget(target, name, flags);
    }
    return ok;
}
} // namespace System_Vorna

bool InternalCopyFileSlow(HSFILERecord* source, ArchiveHandle target, const char* name, u32 flags, bool copyTime,
                          u64 startOffset)
{
    const u64 size = SFileGetFileSize(source);
    if (size == ~0ull)
    {
        return false;
    }
    if (size > 0xFFFFFFFFull)
    {
        return Fail("InternalCopyFileSlow: source file is too large\n", ARCHIVE_ERROR_FILE_INVALID,
                    "InternalCopyFileSlow - SFILE_ERROR_FILE_INVALID");
    }
    HSFILERecord* copy = nullptr;
    if (!SFileCreateFile(target, name, static_cast<u32>(size), flags, &copy))
    {
        return Fail("InternalCopyFileSlow: SFileCreateFile() failed\n", kCannotCreateCopy,
                    "InternalCopyFileSlow - SFILE_ERROR_CANNOT_CREATE_COPY_FILE");
    }
    // A time that cannot be set is only logged; the copy goes on and its result does not show it.
    if (copyTime && !SFileSetFileTime(copy, source->stream->entry.fileTime))
    {
        std::fputs("InternalCopyFileSlow: SFileSetFileTime() failed\n", stderr);
    }
    PieceBuffer buffer;
    bool ok = true;
    // The variable at is a position in the source. The copy keeps its own position, which
    // SFileWriteFile moves on.
    for (u64 at = startOffset; ok && at < size; at += kPieceBytes)
    {
        const u32 piece = static_cast<u32>(std::min<u64>(kPieceBytes, size - at));
        u8* bytes = buffer.Get(piece);
        if (bytes == nullptr || !StreamReadAt(source->stream, bytes, at, piece, nullptr))
        {
            ok = Fail("InternalCopyFileSlow: Read() failed\n", kCopyReadFailed,
                      "InternalCopyFileSlow - SFILE_ERROR_COPY_READ_FAILED");
        }
        else if (!SFileWriteFile(copy, bytes, piece))
        {
            ok = Fail("InternalCopyFileSlow: Write() failed\n", kCopyWriteFailed,
                      "InternalCopyFileSlow - SFILE_ERROR_COPY_WRITE_FAILED");
        }
    }
    ok = SFileCloseFile(copy) && ok;
    if (!ok)
    {
        DeleteTarget(target, name, flags);
    }
    return ok;
}

bool SFileCopyFileFast(HSFILERecord* source, ArchiveHandle target, const char* name, u32 flags, u64 startOffset)
{
    // A plain file on disk has no entry to tell how its bytes are packed, so stored bytes would be
    // of no use there.
    if ((flags & CREATE_ON_DISK) || !CanCopyFileFast(source, target, flags, startOffset))
    {
        return false;
    }
    return CopyFileFast(source, target, name, flags);
}

bool SFileCopyFileSlow(HSFILERecord* source, ArchiveHandle target, const char* name, u32 flags, u64 startOffset)
{
    return InternalCopyFileSlow(source, target, name, flags, false, startOffset);
}

bool SFileCopyFile(HSFILERecord* source, ArchiveHandle target, const char* name, u32 flags, u64 startOffset)
{
    // False from the fast way can mean that it did not apply or that it broke off. In the second
    // case it has asked for its partial target to be deleted, so that the slow way can create the
    // same name again.
    return SFileCopyFileFast(source, target, name, flags, startOffset) ||
           InternalCopyFileSlow(source, target, name, flags, false, startOffset);
}
