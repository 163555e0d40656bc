#pragma once
// Questions about a logical range of a file inside a streamed archive: is it local,
// how many of its bytes are, make it local. LocalityHelper maps the range once (a file
// stored in sectors through its sector table, and every range widened to the raw
// chunks whose MD5s check it) and hands each case to the helper kind. A helper is made
// on the caller's stack, run once and dropped; only an asynchronous make-local goes on
// after Run, on the request queue's thread.

#include "streaming/locality/ArchiveLocality.h"

#include <memory>
#include <string>

namespace Halvorne::Streaming
{
class LocalityHelper
{
public:
    // The file asked about: by archive and name, or by an open file handle.
    class Source
    {
    public:
        virtual ~Source() = default;
        // Maps a logical range to the stored range it needs, relative to the file's
        // data start; false when it cannot be mapped (the sector table is not local).
        [[nodiscard]] virtual bool GetPhysicalAddressSpan(u64& offset, u64& amount) = 0;
        [[nodiscard]] virtual std::string GetFileName() = 0;
        [[nodiscard]] virtual ArchiveHandle GetArchiveHandle() = 0;
        [[nodiscard]] virtual FileLocation* GetFileLocation() = 0;
        // The archive's underlying file, or null.
        [[nodiscard]] virtual File::File* GetArchiveFile() = 0;
        // The disk file the stream reads when it is no archive file, or null.
        [[nodiscard]] virtual File::File* GetFile() = 0;
        // Whether the mapping requires the sector table to be local already.
        bool requireLocal = true;
    };

    class PathSource final : public Source
    {
    public:
        PathSource(ArchiveHandle archive, const char* name);
        ~PathSource() override;
        PathSource(const PathSource&) = delete;
        PathSource& operator=(const PathSource&) = delete;
        [[nodiscard]] bool Found() const { return m_found; }
        [[nodiscard]] bool GetPhysicalAddressSpan(u64& offset, u64& amount) override;
        [[nodiscard]] std::string GetFileName() override { return m_name; }
        [[nodiscard]] ArchiveHandle GetArchiveHandle() override { return m_location.archive; }
        [[nodiscard]] FileLocation* GetFileLocation() override { return &m_location; }
        [[nodiscard]] File::File* GetArchiveFile() override { return m_location.file; }
        [[nodiscard]] File::File* GetFile() override { return nullptr; }

    private:
        FileLocation m_location;
        std::string m_name;
        HSFILERecord* m_handle = nullptr; // opened when a range is first mapped
        bool m_found = false;
    };

    // Over an open file handle the caller keeps open.
    class HSFileSource final : public Source
    {
    public:
        explicit HSFileSource(HSFILERecord* file);
        [[nodiscard]] bool Found() const { return m_found; }
        [[nodiscard]] bool GetPhysicalAddressSpan(u64& offset, u64& amount) override;
        [[nodiscard]] std::string GetFileName() override;
        [[nodiscard]] ArchiveHandle GetArchiveHandle() override { return m_location.archive; }
        [[nodiscard]] FileLocation* GetFileLocation() override { return &m_location; }
        [[nodiscard]] File::File* GetArchiveFile() override;
        [[nodiscard]] File::File* GetFile() override;

    private:
        FileLocation m_location;
        HSFILERecord* m_file;
        bool m_found = false;
    };

    LocalityHelper(std::shared_ptr<Source> source, u64 offset, u64 amount);
    virtual ~LocalityHelper() = default;
    LocalityHelper(const LocalityHelper&) = delete;
    LocalityHelper& operator=(const LocalityHelper&) = delete;

    [[nodiscard]] virtual bool Run();

protected:
    [[nodiscard]] virtual bool OnDeltaFile() = 0;
    [[nodiscard]] virtual bool OnWholeFile() = 0;
    [[nodiscard]] virtual bool OnPastEnd() = 0;
    [[nodiscard]] virtual bool OnSpanFailed() { return false; }
    [[nodiscard]] virtual bool OnRange() = 0;

    // The ranges of the archive file that the stored range (m_offset, m_amount) needs:
    // the data widened to whole raw chunks, and the MD5s of those chunks; a range that
    // reaches the end of the stored data takes the whole MD5 area after it instead, in
    // its data range (md5 then empty).
    struct StoredRanges
    {
        ArchiveRange data;
        ArchiveRange md5;
    };
    [[nodiscard]] StoredRanges RangesOfArchiveFile() const;
    [[nodiscard]] const System_Vorna::BlockEntry& Entry() const { return m_source->GetFileLocation()->entry; }

    std::shared_ptr<Source> m_source;
    u64 m_offset;
    u64 m_amount;
};

// Whether the range is local.
class IsLogicalLocalHelper final : public LocalityHelper
{
public:
    using LocalityHelper::LocalityHelper;

protected:
    [[nodiscard]] bool OnDeltaFile() override;
    [[nodiscard]] bool OnWholeFile() override;
    [[nodiscard]] bool OnPastEnd() override { return true; }
    [[nodiscard]] bool OnRange() override;
};

// Downloads the range, waiting or with a completion callback. Asynchronously, a file
// whose sector table is not local yet gets its table first and the range after it.
class MakeLogicalLocalHelper final : public LocalityHelper
{
public:
    MakeLogicalLocalHelper(std::shared_ptr<Source> source, u64 offset, u64 amount, bool sync, FetchStatus* status,
                           CompletionCallback* callback, int priority);
    [[nodiscard]] bool Run() override;
    // The range's fetches once the mapping is known (the sector table arrived).
    [[nodiscard]] bool FetchMapped();

protected:
    [[nodiscard]] bool OnDeltaFile() override;
    [[nodiscard]] bool OnWholeFile() override;
    [[nodiscard]] bool OnPastEnd() override { return true; }
    [[nodiscard]] bool OnSpanFailed() override;
    [[nodiscard]] bool OnRange() override;

private:
    friend class MakeLogicalLocalCallback;
    bool m_sync;
    FetchStatus* m_status;
    CompletionCallback* m_callback;
    int m_priority;
    u64 m_logicalOffset; // the range asked for, mapped again after the table arrives
    u64 m_logicalAmount;
};

// Adds the range's local bytes to *local and its size to *total. A whole file of an
// archive counts its stored span (data and MD5s), and any range of a delta file the
// stored spans of its whole patch chain, as far as the chain can be followed: those are
// the bytes it needs, in archive-file bytes.
class GetIsLogicalLocalAmountHelper final : public LocalityHelper
{
public:
    GetIsLogicalLocalAmountHelper(std::shared_ptr<Source> source, u64 offset, u64 amount, u64* local, u64* total);

protected:
    [[nodiscard]] bool OnDeltaFile() override;
    [[nodiscard]] bool OnWholeFile() override;
    [[nodiscard]] bool OnPastEnd() override { return Count(); }
    [[nodiscard]] bool OnRange() override { return Count(); }

private:
    [[nodiscard]] bool Count();
    // The stored span of the file, and with chain those of its patch chain's files.
    [[nodiscard]] bool CountStoredSpans(bool chain);
    u64* m_local;
    u64* m_total;
};

// The logical-range operations over an archive and name, and over an open file.
[[nodiscard]] bool IsLogicalRangeLocal(ArchiveHandle archive, const char* name, u64 offset, u64 amount);
[[nodiscard]] bool IsOpenFileLogicalRangeLocal(HSFILERecord* file, u64 offset, u64 amount);
void GetLogicalRangeLocalAmount(ArchiveHandle archive, const char* name, u64 offset, u64 amount, u64* local,
                                u64* total);
void GetOpenFileLogicalRangeLocalAmount(HSFILERecord* file, u64 offset, u64 amount, u64* local, u64* total);
// A synchronous call maps without requiring the sector table to be local (reading it
// fetches it). An asynchronous one holds the callback for as long as its fetches run;
// the caller keeps (and releases) a holder of its own.
[[nodiscard]] bool MakeLogicalRangeLocal(ArchiveHandle archive, const char* name, u64 offset, u64 amount, bool sync,
                                         FetchStatus* status, CompletionCallback* callback, int priority);
[[nodiscard]] bool MakeOpenFileLogicalRangeLocal(HSFILERecord* file, u64 offset, u64 amount, bool sync,
                                                 FetchStatus* status, CompletionCallback* callback, int priority);
} // namespace Halvorne::Streaming
