// The locality helper: one mapping of a logical file range to archive-file ranges,
// and the three questions asked of it.
#include "streaming/locality/LocalityHelper.h"

#include "streaming/storage/StorageService.h"

#include "archive/files/FileOpen.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveHooks.h"
#include "archive/stream/PhysicalAddressSpan.h"

#include <algorithm>
#include <limits>
#include <new>

namespace Halvorne::Streaming
{
namespace
{
constexpr u32 kSectoredFlags = 0x0000FF00; // the compression bits: stored in sectors

// The span call takes a 32-bit length, so a larger amount is refused rather than cut short. It
// works on copies, and the caller's offset and amount change only on success.
bool MapSpan(HSFILERecord* file, bool requireLocal, u64& offset, u64& amount)
{
    if (file == nullptr || amount > std::numeric_limits<u32>::max())
    {
        return false;
    }
    u64 mapped = offset;
    u32 length = static_cast<u32>(amount);
    if (!SFileGetPhysicalAddressSpan(file, &mapped, &length, requireLocal))
    {
        return false;
    }
    offset = mapped;
    amount = length;
    return true;
}

bool RangeIsLocal(File::File* file, ArchiveRange range) { return IsFileRangeLocal(file, range.offset, range.amount) == 1; }

// Without a storage service or a storage file all bytes count as present, and streamed stays false
// so that the caller can tell this from a real count. A streamed file without a backing store has
// none present.
u64 LocalAmountOf(File::File* file, u64 offset, u64 amount, bool* streamed)
{
    *streamed = false;
    Storage::IStorageService* service = Storage::GetStorageService();
    if (service == nullptr || file == nullptr)
    {
        return amount;
    }
    const Storage::StorageFileRef storage = service->FromFile(file);
    if (storage.file.Get() == nullptr)
    {
        return amount;
    }
    *streamed = true;
    return storage.file->HasBackingStore() ? storage.file->GetLocalAmountInRange(offset, amount) : 0;
}
} // namespace

// ---- sources

LocalityHelper::PathSource::PathSource(ArchiveHandle archive, const char* name)
    : m_name(name != nullptr ? name : ""),
      m_found(name != nullptr && FindArchiveFileLocation(archive, name, nullptr, 0, &m_location))
{
}

LocalityHelper::PathSource::~PathSource() { (void)SFileCloseFile(m_handle); }

bool LocalityHelper::PathSource::GetPhysicalAddressSpan(u64& offset, u64& amount)
{
    if (m_handle == nullptr &&
        SFileOpenFileEx(m_location.archive, m_name.c_str(), nullptr, 0, &m_handle, kAnyStoredSize) == OPEN_FAILED)
    {
        m_handle = nullptr;
        return false;
    }
    return MapSpan(m_handle, requireLocal, offset, amount);
}

// The handle is borrowed and not closed here. An asynchronous make-local may map through it again
// in OnComplete, so the caller has to keep it open until then.
LocalityHelper::HSFileSource::HSFileSource(HSFILERecord* file)
    : m_file(file), m_found(LocationOfOpenFile(file, &m_location))
{
}

bool LocalityHelper::HSFileSource::GetPhysicalAddressSpan(u64& offset, u64& amount)
{
    return MapSpan(m_file, requireLocal, offset, amount);
}

std::string LocalityHelper::HSFileSource::GetFileName()
{
    const System_Vorna::IOStream* stream = m_file != nullptr ? m_file->stream : nullptr;
    return stream != nullptr && stream->name != nullptr ? stream->name : "";
}

File::File* LocalityHelper::HSFileSource::GetArchiveFile()
{
    return m_location.archive != 0 ? m_location.file : nullptr;
}

File::File* LocalityHelper::HSFileSource::GetFile()
{
    return m_location.archive == 0 ? m_location.file : nullptr;
}

// ---- the driver

LocalityHelper::LocalityHelper(std::shared_ptr<Source> source, u64 offset, u64 amount)
    : m_source(std::move(source)), m_offset(offset), m_amount(amount)
{
}

// The order matters: a delta file and a whole file are handled without mapping a span, and only a
// partial range of a sectored file is mapped. Up to that mapping m_offset and m_amount are
// logical; after it they are relative to the stored data.
bool LocalityHelper::Run()
{
    const System_Vorna::BlockEntry& entry = Entry();
    if (entry.patch != 0)
    {
        return OnDeltaFile();
    }
    if (m_offset == 0 && m_amount == entry.fileSize)
    {
        return OnWholeFile();
    }
    if ((entry.flags & kSectoredFlags) != 0)
    {
        if (!m_source->GetPhysicalAddressSpan(m_offset, m_amount))
        {
            return OnSpanFailed();
        }
    }
    else
    {
        // Checked before the subtraction below, which would wrap for an offset past the end. With
        // a file of 1000 bytes, offset 900 and amount 500 leave an amount of 100.
        if (m_offset >= entry.fileSize)
        {
            return OnPastEnd();
        }
        m_amount = std::min(m_amount, entry.fileSize - m_offset);
    }
    return OnRange();
}

LocalityHelper::StoredRanges LocalityHelper::RangesOfArchiveFile() const
{
    const FileLocation& location = *m_source->GetFileLocation();
    const u64 stored = location.entry.storedSize;
    u64 start = std::min(m_offset, stored);
    // Comparing with what is left avoids an overflow of start + m_amount; start is already at most
    // stored, so the subtraction cannot wrap.
    u64 end = m_amount > stored - start ? stored : start + m_amount;
    // This must be settled before the widening: with 40000 stored bytes and chunks of 16384, the
    // range 33000 to 35000 widens to 40000 without having asked for the end, and needs only the
    // MD5 of chunk 2.
    const bool reachesEnd = end == stored && start < stored;
    // A read checks whole chunks: it needs every byte of the chunks it touches.
    if (const u64 r = location.rawChunkSize; r != 0)
    {
        // With chunks of 16384, offset 20000 and amount 5000 become 16384 to 32768. The last chunk
        // may be short, so the end is held to the stored size.
        start = start / r * r;
        end = std::min(stored, (end + r - 1) / r * r);
    }
    StoredRanges ranges;
    ranges.data = {location.DataStart() + start, end - start};
    if (reachesEnd)
    {
        // Up to the end of the stored data: the MD5 area after it comes whole, in one
        // range with the data.
        ranges.data.amount += PhysicalSize(stored, location.rawChunkSize) - stored;
        return ranges;
    }
    ranges.md5 = Md5RangeOf(location, start, end - start);
    return ranges;
}

// ---- is local

bool IsLogicalLocalHelper::OnDeltaFile()
{
    // The range is ignored: a delta file counts as local only when the archive file as a whole
    // does, patch chain included.
    return IsArchiveFileLocal(m_source->GetArchiveHandle(), m_source->GetFileName().c_str()) == 1;
}

bool IsLogicalLocalHelper::OnWholeFile() { return OnDeltaFile(); }

bool IsLogicalLocalHelper::OnRange()
{
    if (File::File* archiveFile = m_source->GetArchiveFile())
    {
        const StoredRanges ranges = RangesOfArchiveFile();
        return RangeIsLocal(archiveFile, ranges.md5) && RangeIsLocal(archiveFile, ranges.data);
    }
    if (File::File* file = m_source->GetFile())
    {
        return IsFileRangeLocal(file, m_offset, m_amount) == 1;
    }
    return true;
}

// ---- make local

// Finishes an asynchronous make-local whose sector table had to be fetched first: maps
// the range again once the table is local and queues the range's own fetches.
class MakeLogicalLocalCallback final : public CompletionCallback
{
public:
    // Owns a copy because the helper that met the missing table lives on its caller's stack and
    // may be gone by the time the table arrives.
    MakeLogicalLocalCallback(std::unique_ptr<MakeLogicalLocalHelper> copy) : m_copy(std::move(copy)) {}

    void OnComplete() override
    {
        CompletionCallback* outer = m_copy->m_callback;
        bool ok = success.load();
        if (ok)
        {
            m_copy->m_offset = m_copy->m_logicalOffset;
            m_copy->m_amount = m_copy->m_logicalAmount;
            ok = m_copy->m_source->GetPhysicalAddressSpan(m_copy->m_offset, m_copy->m_amount) && m_copy->FetchMapped();
        }
        if (outer != nullptr)
        {
            if (!ok)
            {
                outer->success.store(false);
            }
            outer->Release();
        }
        delete this;
    }

private:
    std::unique_ptr<MakeLogicalLocalHelper> m_copy;
};

MakeLogicalLocalHelper::MakeLogicalLocalHelper(std::shared_ptr<Source> source, u64 offset, u64 amount, bool sync,
                                               FetchStatus* status, CompletionCallback* callback, int priority)
    : LocalityHelper(std::move(source), offset, amount), m_sync(sync), m_status(status),
      m_callback(sync ? nullptr : callback), m_priority(priority), m_logicalOffset(offset), m_logicalAmount(amount)
{
}

bool MakeLogicalLocalHelper::Run()
{
    if (m_callback != nullptr)
    {
        // Run's own holder lasts until the result is known, so a failure is written to success
        // before the Release that may complete the callback.
        m_callback->AddRef();
    }
    const bool ok = LocalityHelper::Run();
    if (m_callback != nullptr)
    {
        if (!ok)
        {
            m_callback->success.store(false);
        }
        m_callback->Release();
    }
    return ok;
}

bool MakeLogicalLocalHelper::OnDeltaFile()
{
    // The chain walk releases one holder of the caller's callback when it ends.
    if (m_callback != nullptr)
    {
        m_callback->AddRef();
    }
    return MakeLocationLocal(*m_source->GetFileLocation(), m_sync, m_source->GetFileName().c_str(), m_status,
                             m_callback, m_priority);
}

bool MakeLogicalLocalHelper::OnWholeFile()
{
    m_offset = 0;
    // The stored size replaces the logical one, so no sector table is needed. RangesOfArchiveFile
    // then reaches the end of the data: 40000 stored bytes in chunks of 16384 become a single
    // range of 40048.
    m_amount = Entry().storedSize;
    return OnRange();
}

bool MakeLogicalLocalHelper::OnRange() { return FetchMapped(); }

// Expects m_offset and m_amount to be stored positions already. The MD5s are asked for first, and
// if that fails the data is not asked for at all.
bool MakeLogicalLocalHelper::FetchMapped()
{
    if (File::File* archiveFile = m_source->GetArchiveFile())
    {
        const StoredRanges ranges = RangesOfArchiveFile();
        return FetchArchiveRange(archiveFile, ranges.md5, m_sync, m_status, m_callback, m_priority) &&
               FetchArchiveRange(archiveFile, ranges.data, m_sync, m_status, m_callback, m_priority);
    }
    if (File::File* file = m_source->GetFile())
    {
        return FetchArchiveRange(file, {m_offset, m_amount}, m_sync, m_status, m_callback, m_priority);
    }
    return true;
}

bool MakeLogicalLocalHelper::OnSpanFailed()
{
    File::File* archiveFile = m_source->GetArchiveFile();
    // A synchronous mapping was already allowed to fetch the table, so a failure there is final.
    if (m_sync || archiveFile == nullptr)
    {
        return false;
    }
    const FileLocation& location = *m_source->GetFileLocation();
    u32 sectorSize = 0;
    if (System_Vorna::Archive* archive = System_Vorna::GetArchivePtr(location.archive, true))
    {
        sectorSize = archive->sectorSize;
        (void)System_Vorna::ReleaseArchivePtr(archive);
    }
    if (sectorSize == 0)
    {
        return false;
    }
    // The copy gets the logical range and the shared source, but no status, and its Run is not
    // called: OnComplete maps and fetches for it.
    auto copy = std::make_unique<MakeLogicalLocalHelper>(m_source, m_logicalOffset, m_logicalAmount, false, nullptr,
                                                         m_callback, m_priority);
    auto* wrapper = new (std::nothrow) MakeLogicalLocalCallback(std::move(copy));
    if (wrapper == nullptr)
    {
        return false;
    }
    if (m_callback != nullptr)
    {
        m_callback->AddRef(); // released by the wrapper
    }
    // Held while both fetches are queued; without it the first could finish and delete the wrapper
    // before the second is passed in.
    wrapper->AddRef();
    // For a file of 100000 bytes in sectors of 4096 this gives 24 * 4 + 12 = 108 bytes. The cap
    // keeps a small file's request within its stored data.
    const u64 tableBytes = std::min<u64>((location.entry.fileSize / sectorSize) * 4 + 12, location.entry.storedSize);
    const ArchiveRange table{location.DataStart(), tableBytes};
    const bool queued = FetchArchiveRange(archiveFile, Md5RangeOf(location, 0, tableBytes), false, nullptr, wrapper,
                                          m_priority) &&
                        FetchArchiveRange(archiveFile, table, false, nullptr, wrapper, m_priority);
    if (!queued)
    {
        wrapper->success.store(false);
    }
    // May be the last holder, in which case OnComplete deletes the wrapper; nothing may touch it
    // after this.
    wrapper->Release();
    return queued;
}

// ---- local amount

GetIsLogicalLocalAmountHelper::GetIsLogicalLocalAmountHelper(std::shared_ptr<Source> source, u64 offset, u64 amount,
                                                             u64* local, u64* total)
    : LocalityHelper(std::move(source), offset, amount), m_local(local), m_total(total)
{
}

// Counts the mapped span as it stands, without widening it to raw chunks or adding MD5s. A
// sectored range therefore adds stored bytes, not logical ones, to the total.
bool GetIsLogicalLocalAmountHelper::Count()
{
    bool streamed = false;
    u64 present = m_amount;
    if (File::File* archiveFile = m_source->GetArchiveFile())
    {
        present = LocalAmountOf(archiveFile, m_source->GetFileLocation()->DataStart() + m_offset, m_amount, &streamed);
    }
    // An archive source has no second file, so if its archive is not streamed this counts the full
    // amount as present; for a disk file this is the call that looks.
    if (!streamed)
    {
        present = LocalAmountOf(m_source->GetFile(), m_offset, m_amount, &streamed);
    }
    *m_local += present;
    *m_total += m_amount;
    return true;
}

bool GetIsLogicalLocalAmountHelper::OnDeltaFile()
{
    return m_source->GetArchiveFile() != nullptr ? CountStoredSpans(true) : Count();
}

bool GetIsLogicalLocalAmountHelper::OnWholeFile()
{
    return m_source->GetArchiveFile() != nullptr ? CountStoredSpans(false) : Count();
}

bool GetIsLogicalLocalAmountHelper::CountStoredSpans(bool chain)
{
    // Each link is counted in its own file, which need not be the one the walk began in. Links of
    // 40000 and 10000 stored bytes with chunks of 16384 add 40048 + 10016 = 50064 to the total.
    auto add = [this](const FileLocation& link) {
        const ArchiveRange span = StoredSpanOf(link);
        bool streamed = false;
        *m_local += LocalAmountOf(link.file, span.offset, span.amount, &streamed);
        *m_total += span.amount;
        return 1;
    };
    const FileLocation& location = *m_source->GetFileLocation();
    if (!chain)
    {
        return add(location) == 1;
    }
    const std::string name = m_source->GetFileName();
    (void)WalkDeltaChain(location, name.c_str(), add);
    return true;
}

// ---- the operations

namespace
{
template <class Helper, class... Args>
bool RunOverPath(ArchiveHandle archive, const char* name, bool requireLocal, u64 offset, u64 amount, Args... args)
{
    // Shared because an asynchronous make-local may keep the source after this helper is gone. A
    // file that is not found returns before a helper exists, so a callback is neither held nor
    // marked failed here.
    auto source = std::make_shared<LocalityHelper::PathSource>(archive, name);
    if (!source->Found())
    {
        return false;
    }
    source->requireLocal = requireLocal;
    Helper helper(source, offset, amount, args...);
    return helper.Run();
}

template <class Helper, class... Args>
bool RunOverFile(HSFILERecord* file, bool requireLocal, u64 offset, u64 amount, Args... args)
{
    auto source = std::make_shared<LocalityHelper::HSFileSource>(file);
    if (!source->Found())
    {
        return false;
    }
    source->requireLocal = requireLocal;
    Helper helper(source, offset, amount, args...);
    return helper.Run();
}
} // namespace

// Requiring a local table keeps the question from fetching one; for part of a sectored file
// without its table the answer is false.
bool IsLogicalRangeLocal(ArchiveHandle archive, const char* name, u64 offset, u64 amount)
{
    return RunOverPath<IsLogicalLocalHelper>(archive, name, true, offset, amount);
}

bool IsOpenFileLogicalRangeLocal(HSFILERecord* file, u64 offset, u64 amount)
{
    return RunOverFile<IsLogicalLocalHelper>(file, true, offset, amount);
}

void GetLogicalRangeLocalAmount(ArchiveHandle archive, const char* name, u64 offset, u64 amount, u64* local,
                                u64* total)
{
    // The helper adds to both sums, so the caller sets them beforehand. A file not found or a
    // range that cannot be mapped leaves them unchanged.
    if (local != nullptr && total != nullptr)
    {
        (void)RunOverPath<GetIsLogicalLocalAmountHelper>(archive, name, true, offset, amount, local, total);
    }
}

void GetOpenFileLogicalRangeLocalAmount(HSFILERecord* file, u64 offset, u64 amount, u64* local, u64* total)
{
    if (local != nullptr && total != nullptr)
    {
        (void)RunOverFile<GetIsLogicalLocalAmountHelper>(file, true, offset, amount, local, total);
    }
}

bool MakeLogicalRangeLocal(ArchiveHandle archive, const char* name, u64 offset, u64 amount, bool sync,
                           FetchStatus* status, CompletionCallback* callback, int priority)
{
    // An asynchronous call requires a local table, so that a missing one leads to OnSpanFailed
    // instead of a wait; a synchronous call lets the mapping fetch it.
    return RunOverPath<MakeLogicalLocalHelper>(archive, name, !sync, offset, amount, sync, status, callback, priority);
}

bool MakeOpenFileLogicalRangeLocal(HSFILERecord* file, u64 offset, u64 amount, bool sync, FetchStatus* status,
                                   CompletionCallback* callback, int priority)
{
    return RunOverFile<MakeLogicalLocalHelper>(file, !sync, offset, amount, sync, status, callback, priority);
}
} // namespace Halvorne::Streaming
