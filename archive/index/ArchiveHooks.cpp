/*
 * Keeps one process-wide function pointer for each optional service and puts fallbacks in front of
 * some of them. Setters publish a pointer and getters fetch it, with null standing for a service
 * that is not installed. The global functions at the end fetch their hook on each call, so a hook
 * set later takes effect from the next call. Without a hook, a repair or a remote mark fails and a
 * range counts as local.
 */
#include "archive/index/ArchiveHooks.h"

#include "archive/globals/RepairLog.h"

#include <atomic>

namespace System_Vorna::Hooks
{
namespace
{
// constinit sets these to null at compile time, before any static constructor runs, so a hook
// installed by such a constructor is not reset afterwards.
constinit std::atomic<Decompressor> g_decompressor{nullptr};
constinit std::atomic<Compressor> g_compressor{nullptr};
constinit std::atomic<RepairableQuery> g_repairable{nullptr};
constinit std::atomic<SectionRepairer> g_section{nullptr};
constinit std::atomic<AttributesReader> g_attributes{nullptr};
constinit std::atomic<ListfileReader> g_listfile{nullptr};
constinit std::atomic<NameListCheck> g_nameList{nullptr};
constinit std::atomic<RangeLocality> g_locality{nullptr};
constinit std::atomic<ArchiveFileLocality> g_fileLocality{nullptr};
constinit std::atomic<BackupRestorer> g_backup{nullptr};
constinit std::atomic<RangeRemoteMarker> g_remote{nullptr};
} // namespace

// The release store pairs with the acquire load in the getter: a thread that sees the pointer also
// sees what the installing thread wrote before setting it.
void SetDecompressor(Decompressor hook) { g_decompressor.store(hook, std::memory_order_release); }
void SetCompressor(Compressor hook) { g_compressor.store(hook, std::memory_order_release); }
void SetRepairableQuery(RepairableQuery hook) { g_repairable.store(hook, std::memory_order_release); }
void SetSectionRepairer(SectionRepairer hook) { g_section.store(hook, std::memory_order_release); }
void SetAttributesReader(AttributesReader hook) { g_attributes.store(hook, std::memory_order_release); }
void SetListfileReader(ListfileReader hook) { g_listfile.store(hook, std::memory_order_release); }
void SetNameListCheck(NameListCheck hook) { g_nameList.store(hook, std::memory_order_release); }
void SetRangeLocality(RangeLocality hook) { g_locality.store(hook, std::memory_order_release); }
void SetArchiveFileLocality(ArchiveFileLocality hook) { g_fileLocality.store(hook, std::memory_order_release); }
void SetBackupRestorer(BackupRestorer hook) { g_backup.store(hook, std::memory_order_release); }
void SetRangeRemoteMarker(RangeRemoteMarker hook) { g_remote.store(hook, std::memory_order_release); }

Decompressor GetDecompressor() { return g_decompressor.load(std::memory_order_acquire); }
Compressor GetCompressor() { return g_compressor.load(std::memory_order_acquire); }
RepairableQuery GetRepairableQuery() { return g_repairable.load(std::memory_order_acquire); }
SectionRepairer GetSectionRepairer() { return g_section.load(std::memory_order_acquire); }
AttributesReader GetAttributesReader() { return g_attributes.load(std::memory_order_acquire); }
ListfileReader GetListfileReader() { return g_listfile.load(std::memory_order_acquire); }
NameListCheck GetNameListCheck() { return g_nameList.load(std::memory_order_acquire); }
RangeLocality GetRangeLocality() { return g_locality.load(std::memory_order_acquire); }
ArchiveFileLocality GetArchiveFileLocality() { return g_fileLocality.load(std::memory_order_acquire); }
BackupRestorer GetBackupRestorer() { return g_backup.load(std::memory_order_acquire); }
RangeRemoteMarker GetRangeRemoteMarker() { return g_remote.load(std::memory_order_acquire); }
} // namespace System_Vorna::Hooks

bool RepairArchiveSection(HSFILERecord* file, Halvorne::u64 offset, Halvorne::u32 length)
{
    // The pointer is loaded once into a local, so the null test and the call use the same value
    // even if another thread changes the hook between them.
    if (const System_Vorna::Hooks::SectionRepairer repair = System_Vorna::Hooks::GetSectionRepairer())
    {
        return repair(file, offset, length);
    }
    // The file, its stream and the stream's name may each be null; the log then shows an empty
    // name.
    const System_Vorna::IOStream* stream = file != nullptr ? file->stream : nullptr;
    System_Vorna::RepairLogPrintf("Could not repair because the storage file (\"%s\") is readonly.\n",
                                  stream != nullptr && stream->name != nullptr ? stream->name : "");
    return false;
}

int IsFileRangeLocal(Halvorne::File::File* file, Halvorne::u64 position, Halvorne::u64 length)
{
    const System_Vorna::Hooks::RangeLocality hook = System_Vorna::Hooks::GetRangeLocality();
    // These cases are answered before the hook is called, so a hook gets neither a null file nor
    // an empty range from here.
    if (hook == nullptr || length == 0 || file == nullptr)
    {
        return 1;
    }
    // Only an answer of exactly 1 counts as local; any other value, such as -1, becomes 0.
    return hook(file, position, length) == 1 ? 1 : 0;
}

bool MarkFileRangeRemote(Halvorne::File::File* file, Halvorne::u64 offset, Halvorne::u32 length, Halvorne::u32 flag)
{
    const System_Vorna::Hooks::RangeRemoteMarker hook = System_Vorna::Hooks::GetRangeRemoteMarker();
    // The tests run from left to right, so the hook is called only when both it and the file are
    // present.
    return hook != nullptr && file != nullptr && hook(file, offset, length, flag);
}

Halvorne::File::File* SFileGetFileStreamFile(HSFILERecord* record)
{
    // Gives the stream's own pointer, not a copy, and null when either link on the way is missing.
    return record != nullptr && record->stream != nullptr ? record->stream->file : nullptr;
}
