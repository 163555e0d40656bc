#pragma once
// Finding a file name among the open archives and, on request, on disk. The search
// order is the open handles sorted by value, largest first: the priority given at open
// sits in the handle's top bits and a per-open serial below it, so higher priorities
// come first and, among equal ones, the archive opened last. A deletion marker ends the
// search: the file counts as absent in every archive below it.

#include "archive/handles/Archive.h"

// Lookup flags (the open flags of SFileOpenFileEx share these bits).
enum FileSearchFlag : Halvorne::u32
{
    FILE_SEARCH_DISK_NAME = 0x1,      // also the name itself on disk (relative to the base path)
    FILE_SEARCH_DISK_LAST_PART = 0x2, // also its last component below the base path; tried first
    FILE_SEARCH_DISK_ONLY = 0x8,      // no archive is searched
    FILE_SEARCH_ALL_ARCHIVES = 0x10,  // disabled archives and closed handles too
    FILE_SEARCH_CONTINUE = 0x1000,    // start after the given archive instead of at the top
};

enum FileLookupResult : int
{
    LOOKUP_NOT_FOUND = 0,
    LOOKUP_IN_ARCHIVE = 1,
    LOOKUP_DIRECTORY_ARCHIVE = 2, // on disk below a directory archive
    LOOKUP_ON_DISK = 3,           // on disk through the disk-search flags
    LOOKUP_DELETED = 4,
};

constexpr Halvorne::u32 kDiskPathBytes = 1024;
constexpr Halvorne::u64 kAnyStoredSize = 0x8000000000000000ull; // any value with the top bit

// archive 0 means all open archives; md5Filter null or all zero means no filter. For
// results 1, 2 and 4 *foundIn is where the search ended and *owner the owning archive
// with one reference for the caller (ReleaseArchivePtr); *blockIndex is -1 unless the
// result is 1. diskPath (kDiskPathBytes) receives the path of results 2 and 3. Every
// out-pointer may be null.
[[nodiscard]] int GetFileBlockEntry(ArchiveHandle archive, const char* name, const Halvorne::u8* md5Filter,
                                    Halvorne::u32 flags, ArchiveHandle* foundIn, System_Vorna::Archive** owner,
                                    Halvorne::i32* blockIndex, char* diskPath, Halvorne::u64 expectedStoredSize);

// The lookup without an owner reference; a deletion marker answers 0.
[[nodiscard]] int SFileLocateFile(ArchiveHandle archive, const char* name, const Halvorne::u8* md5Filter,
                                  Halvorne::u32 flags, ArchiveHandle* foundIn, Halvorne::i32* blockIndex,
                                  Halvorne::u64 expectedStoredSize);
// The short form by name and flags alone (no filter, any size): the lookup's result,
// a deletion marker answering 0 (with *foundIn the marker's archive); *foundIn (may be
// null) as for GetFileBlockEntry.
[[nodiscard]] int GetFileLookupCode(ArchiveHandle archive, const char* name, Halvorne::u32 flags,
                                    ArchiveHandle* foundIn);
// True only when the name is a file of an archive: *entry is a copy of its entry and
// the caller holds the owner reference.
[[nodiscard]] bool SFileFindFileEntry(ArchiveHandle archive, const char* name, const Halvorne::u8* md5Filter,
                                      Halvorne::u32 flags, ArchiveHandle* foundIn, System_Vorna::Archive** owner,
                                      System_Vorna::BlockEntry* entry);
[[nodiscard]] bool SFileIsFileDeleted(ArchiveHandle archive, const char* name, Halvorne::u32 flags);
// Whether nameA's archive ranks above nameB's (true also when only A is found).
[[nodiscard]] bool SFileCompareFilePriority(const char* nameA, const char* nameB);
