#include "streaming/partial/PartialFile.h"

#include "core/base/ErrorChain.h"
#include "core/thread/Thread.h"
#include "core/time/Time.h"
#include "streaming/bitfield/BitfieldFactory.h"
#include "streaming/partial/PartialFileFormat.h"
#include "streaming/partial/StackFileIo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <memory>
#include <new>
#include <vector>

namespace Halvorne::Storage
{
namespace
{
// Read and write, create, at end, both preallocation hints; never through a link in the
// file's place: the folder may be another user's, and a link would send every write on.
constexpr u32 kDataOpenMode = 0x620F | File::OPEN_NO_FOLLOW;
constexpr int kOpenAttempts = kPartialOpenAttempts;
constexpr u32 kRetryPauses[kOpenAttempts] = {100, 500, 1000, 2000, 3000, 5000, 7000, 10000, 12000, 15000, 1};
constexpr u32 kFlushIntervalMs = 28000;
constexpr u32 kDirtyFlushMs = 1000;
constexpr u32 kStaleLockSeconds = 50;

std::atomic<bool> g_quickRetries{false};

void FailSetup(int code, const char* text)
{
    Debug::PushError(code, text, Debug::FACILITY_PARTIAL_FILE);
}

bool PushedPartialFileError(i64 marker)
{
    for (const Debug::ErrorRecord* record : Debug::ErrorsSince(marker))
    {
        if (record->facility == Debug::FACILITY_PARTIAL_FILE)
        {
            return true;
        }
    }
    return false;
}

bool ReadTrailerBytes(File::StackLayer** holder, File::File* file, u64* length, PartialTrailer* out)
{
    u8 bytes[kTrailerSize];
    if (!StackIo::Length(holder, file, length) || *length < kTrailerSize ||
        !StackIo::ReadExact(holder, file, bytes, *length - kTrailerSize, kTrailerSize))
    {
        return false;
    }
    *out = DecodeTrailer(bytes);
    return true;
}
} // namespace

void SetPartialOpenQuickRetries(bool quick)
{
    g_quickRetries.store(quick);
}

bool PartialOpenQuickRetries()
{
    return g_quickRetries.load();
}

void PauseBeforeOpenAttempt(int attempt)
{
    if (attempt > 0 && attempt < kOpenAttempts)
    {
        (void)Thread::Sleep(PartialOpenQuickRetries() ? 1 : kRetryPauses[attempt - 1]);
    }
}

PartialFile::PartialFile(File::StackLayer** holder, File::File* data, u64 size, u32 chunkSize, u32 version,
                         std::unique_ptr<PartialFileLock> lock)
    : PartialFileBase(holder, data, size, chunkSize, version, std::move(lock)),
      m_lastFlush(Time::GetTickMilliseconds())
{
    m_preallocation.size = size + kTrailerSize;
}

PartialFile::~PartialFile()
{
    if (m_closeOnDestroy)
    {
        (void)Close();
    }
}

Hash::MD5Digest PartialFile::BitsDigest() const
{
    if (m_bits == nullptr || m_bits->m_byteCount == 0)
    {
        return Hash::MD5Value("", 0);
    }
    return Hash::MD5Value(m_bits->m_bits, static_cast<u32>(m_bits->m_byteCount));
}

bool PartialFile::InitBitfield(bool full)
{
    u64 length = 0;
    IBitfieldFactory* factory = GetBitfieldFactory();
    if (factory == nullptr || !StackIo::Length(&m_stack, m_data, &length))
    {
        return false;
    }
    const u64 n = ChunkCount();
    Bitfield* bits = factory->CreateBitfield(n);
    if (bits == nullptr)
    {
        return false;
    }
    if (full && bits->m_byteCount > 0)
    {
        std::memset(bits->m_bits, 0xFF, static_cast<std::size_t>(bits->m_byteCount));
    }
    m_complete = full;
    m_bits = factory->MakeShared(m_data->path, n, bits);
    if (m_bits == nullptr)
    {
        m_bits = factory->CreateBitfield(n);
    }
    return m_bits != nullptr;
}

bool PartialFile::Preallocate()
{
    if ((m_data->mode & File::OPEN_PREALLOCATE_FAST) && File::PreallocateFastOnHandle(m_data, &m_preallocation))
    {
        return true;
    }
    return (m_data->mode & File::OPEN_PREALLOCATE_SLOW) && File::PreallocateSlow(m_data, &m_preallocation);
}

bool PartialFile::Load()
{
    u64 length = 0;
    if (m_loaded || !StackIo::Length(&m_stack, m_data, &length))
    {
        return false;
    }
    if (length == 0 && m_size == 0)
    {
        // Nothing to hold: the file is just its trailer.
        return InitBitfield(true) && RebuildHeader();
    }
    Bitfield* loaded = nullptr;
    u32 chunkSize = 0;
    u64 size = 0;
    u32 version = 0;
    const bool matches = ReadPartialFileTrailer(&m_stack, m_data, &loaded, &chunkSize, &size, &version) &&
                         size == m_size && VersionsMatch(version, m_version) && loaded != nullptr;
    // A file written with another chunk size keeps its chunks, and its own chunk size, as
    // long as the storage's chunks (the size it was opened with) are whole chunks of it.
    if (matches && chunkSize <= m_chunkSize && m_chunkSize % chunkSize == 0)
    {
        m_chunkSize = chunkSize;
        m_bits = loaded;
        m_loadedDigest = BitsDigest();
        m_complete = CheckComplete();
        return true;
    }
    // Chunks larger than the storage's, or not a whole number of them: the holder lays
    // the file out again in the size it was opened with, keeping what its chunks allow.
    if (matches && !IsReadOnly())
    {
        return Relay(loaded, chunkSize);
    }
    if (loaded != nullptr)
    {
        IBitfieldFactory* factory = GetBitfieldFactory();
        if (factory != nullptr)
        {
            factory->DestroyBitfield(loaded);
        }
    }
    DestroyBits();
    if (!InitBitfield(false) || IsReadOnly())
    {
        return false;
    }
    m_preallocation.size = m_size + BitfieldBytes() + kTrailerSize;
    // A reservation the disk cannot hold fails the open before anything is written;
    // the reservation gave back what it took and the file keeps the length it had.
    // Any other refusal leaves reserving a hint: a file of full length works without it.
    bool reserved = false;
    if (m_data->mode & File::OPEN_PREALLOCATE_FAST)
    {
        Debug::SetLastError(0);
        reserved = File::PreallocateFastOnHandle(m_data, &m_preallocation);
        const int error = Debug::GetLastError();
        if (!reserved && (error == ENOSPC + 100 || error == EDQUOT + 100))
        {
            (void)StackIo::SetLength(&m_stack, m_data, length);
            Debug::SetLastError(11);
            FailSetup(11, "Failed to create data archive - Insufficient disk space");
            return false;
        }
    }
    // The whole length is set before anything is filled: a run stopped half-way leaves
    // a file whose trailer still says every chunk is missing.
    if (!StackIo::SetLength(&m_stack, m_data, m_preallocation.size))
    {
        (void)RebuildHeader(); // reports the failure
        return false;
    }
    if (!reserved)
    {
        (void)Preallocate();
    }
    return RebuildHeader();
}

bool PartialFile::Relay(Bitfield* loaded, u32 loadedChunkSize)
{
    // A chunk counts as on disk only when every loaded chunk it overlaps is: never a
    // chunk present whose bytes are not all there.
    const u64 n = ChunkCount();
    std::vector<u8> bytes;
    bytes.resize(static_cast<std::size_t>((n + 7) / 8));
    for (u64 chunk = 0; chunk < n; ++chunk)
    {
        const u64 first = chunk * m_chunkSize / loadedChunkSize;
        const u64 last = (std::min(m_size, (chunk + 1) * m_chunkSize) - 1) / loadedChunkSize;
        bool present = true;
        for (u64 old = first; present && old <= last; ++old)
        {
            present = old < static_cast<u64>(loaded->m_bitCount) && loaded->Test(static_cast<int>(old));
        }
        if (present)
        {
            bytes[static_cast<std::size_t>(chunk / 8)] |= static_cast<u8>(1u << (chunk % 8));
        }
    }
    // Given back first: a shared bitfield of the same byte count is the same one.
    IBitfieldFactory* factory = GetBitfieldFactory();
    if (factory != nullptr)
    {
        factory->DestroyBitfield(loaded);
    }
    else
    {
        delete loaded;
    }
    if (!InitBitfield(false))
    {
        return false;
    }
    // What another user of a shared bitfield left is not taken: these bits are the file's.
    if (!bytes.empty())
    {
        std::memcpy(m_bits->m_bits, bytes.data(), bytes.size());
    }
    m_complete = CheckComplete();
    // The old trailer goes first: a run stopped before the new one is written leaves a
    // file that starts over, never the new bits under the old chunk size.
    if (!StackIo::SetLength(&m_stack, m_data, m_size) || !StackIo::Flush(&m_stack, m_data))
    {
        (void)RebuildHeader(); // reports the failure
        return false;
    }
    m_preallocation.size = m_size + BitfieldBytes() + kTrailerSize;
    if (!RebuildHeader())
    {
        return false;
    }
    m_loadedDigest = BitsDigest();
    return true;
}

bool PartialFile::RebuildHeader()
{
    if (IsReadOnly())
    {
        return false;
    }
    const u64 full = m_size + BitfieldBytes() + kTrailerSize;
    u64 length = 0;
    bool ok = StackIo::Length(&m_stack, m_data, &length) && (length == full || StackIo::SetLength(&m_stack, m_data, full));
    ok = ok && FlushBitfieldRange(0, static_cast<i64>(ChunkCount()) - 1) && WriteTrailer(false);
    const int error = Debug::GetLastError();
    const bool flushed = StackIo::Flush(&m_stack, m_data);
    if (ok && flushed)
    {
        return true;
    }
    if ((ok ? Debug::GetLastError() : error) == 11)
    {
        FailSetup(11, "Failed to create data archive - Insufficient disk space");
    }
    FailSetup(0, "Storage::PartialFile::RebuildHeader - Failed to write to disk");
    return false;
}

bool PartialFile::WriteTrailer(bool flush)
{
    PartialTrailer trailer;
    trailer.fileVersion = m_version;
    trailer.dataSize = m_size;
    trailer.chunkSize = m_chunkSize;
    u8 bytes[kTrailerSize];
    EncodeTrailer(trailer, bytes);
    const bool written = StackIo::WriteExact(&m_stack, m_data, bytes, m_size + BitfieldBytes(), kTrailerSize);
    if (flush)
    {
        (void)StackIo::Flush(&m_stack, m_data);
    }
    return written;
}

bool PartialFile::FlushBitfieldRange(i64 first, i64 last)
{
    if (IsReadOnly() && m_lock != nullptr && m_lock->IsStale(kStaleLockSeconds))
    {
        (void)m_lock->TryAcquire();
    }
    if (IsReadOnly())
    {
        return true;
    }
    if (m_bits == nullptr || last < first || first < 0)
    {
        return true;
    }
    const i64 firstByte = first / 8;
    const i64 lastByte = std::min<i64>(last / 8, static_cast<i64>(m_bits->m_byteCount) - 1);
    if (lastByte < firstByte)
    {
        return true;
    }
    const bool written = StackIo::WriteExact(&m_stack, m_data, m_bits->m_bits + firstByte,
                                             m_size + static_cast<u64>(firstByte),
                                             static_cast<u32>(lastByte - firstByte + 1));
    if (written)
    {
        m_lock->Touch();
    }
    return written;
}

bool PartialFile::Write(const void* buffer, u64 offset, u32 count)
{
    i64 first = 0;
    i64 last = 0;
    if (!WriteChunks(buffer, offset, count, &first, &last))
    {
        return false;
    }
    MarkDirty(static_cast<int>(first), static_cast<int>(last));
    StartWriteBack(offset, count);
    const u32 now = Time::GetTickMilliseconds();
    // Chunks written about a second ago are recorded even while writing goes on, so a
    // kill loses at most that much; the long interval stays the upper bound.
    if (now - m_dirtySince >= kDirtyFlushMs || now - m_lastFlush >= kFlushIntervalMs + static_cast<u32>(offset % 4096))
    {
        (void)FlushBitfield();
    }
    return true;
}

void PartialFile::StartWriteBack(u64 offset, u32 count)
{
    // Every few MiB the disk starts on what was written, so the flush that must come
    // before the bits are recorded (each second, and at close) finds little to wait for.
    if (m_writeBackEnd == m_writeBackFirst)
    {
        m_writeBackFirst = offset;
        m_writeBackEnd = offset + count;
    }
    else
    {
        m_writeBackFirst = std::min(m_writeBackFirst, offset);
        m_writeBackEnd = std::max(m_writeBackEnd, offset + count);
    }
    m_writeBackBytes += count;
    if (m_writeBackBytes >= kWriteBackBytes)
    {
        (void)StackIo::StartWriteBack(&m_stack, m_data, m_writeBackFirst, m_writeBackEnd - m_writeBackFirst);
        m_writeBackFirst = m_writeBackEnd = m_writeBackBytes = 0;
    }
}

void PartialFile::MarkDirty(int firstChunk, int lastChunk)
{
    if (m_dirtyFirst < 0)
    {
        m_dirtySince = Time::GetTickMilliseconds();
    }
    m_dirtyFirst = m_dirtyFirst < 0 ? firstChunk : std::min(m_dirtyFirst, firstChunk);
    m_dirtyLast = std::max(m_dirtyLast, lastChunk);
}

bool PartialFile::FlushBitfield()
{
    if (m_dirtyFirst < 0)
    {
        return true;
    }
    // The data reaches the disk before the bits that claim it: a power loss never
    // leaves a chunk marked local whose bytes are not there.
    if (!IsReadOnly() && !StackIo::Flush(&m_stack, m_data))
    {
        return false;
    }
    if (!FlushBitfieldRange(m_dirtyFirst, m_dirtyLast))
    {
        return false;
    }
    m_dirtyFirst = -1;
    m_dirtyLast = -1;
    m_lastFlush = Time::GetTickMilliseconds();
    return true;
}

void PartialFile::MarkComplete()
{
    if (m_bits == nullptr)
    {
        (void)InitBitfield(true);
    }
    else if (m_bits->m_byteCount > 0)
    {
        std::memset(m_bits->m_bits, 0xFF, static_cast<std::size_t>(m_bits->m_byteCount));
    }
    m_complete = true;
    MarkDirty(0, static_cast<int>(ChunkCount()) - 1);
}

bool PartialFile::Close()
{
    if (!m_loaded)
    {
        return true;
    }
    if (BitsDigest() != m_loadedDigest && ChunkCount() > 0)
    {
        MarkDirty(0, static_cast<int>(ChunkCount()) - 1);
    }
    const bool flushed = FlushBitfield();
    (void)StackIo::Flush(&m_stack, m_data);
    (void)StackIo::Close(&m_stack, m_data);
    m_data = nullptr;
    m_loaded = false;
    return flushed;
}

PartialFile* OpenPartialFile(File::StackLayer** holder, const char* path, u64 size, u32 version, u32 chunkSize,
                             File::PreallocateParams* options)
{
    u64 chunks = 0;
    u64 bytes = 0;
    if (path == nullptr || !ChunkLayout(size, chunkSize, &chunks, &bytes) || !EnsureParentDirectory(holder, path))
    {
        return nullptr;
    }
    auto lock = std::make_unique<PartialFileLock>(holder, std::string(path) + ".lock");
    if (lock->IsLinked())
    {
        return nullptr; // its error is on the chain
    }
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt)
    {
        PauseBeforeOpenAttempt(attempt);
        if (options != nullptr && options->status == File::kPreallocateCanceled)
        {
            break;
        }
        const i64 marker = Debug::ChainDepth();
        File::File* data = nullptr;
        if (!StackIo::Open(holder, path, kDataOpenMode, &data))
        {
            if (Debug::GetAuxValue() == ELOOP)
            {
                break; // a link in the file's place stays one however long we wait
            }
            continue;
        }
        auto* partial = new PartialFile(holder, data, size, chunkSize, version, std::move(lock));
        if (options != nullptr)
        {
            partial->SetPreallocation(*options);
            partial->m_preallocation.size = size + kTrailerSize;
        }
        if (partial->Load())
        {
            partial->m_loaded = true;
            return partial;
        }
        if (options != nullptr)
        {
            options->status = partial->m_preallocation.status;
        }
        // The lock goes on to the next attempt.
        lock = std::move(partial->m_lock);
        partial->m_closeOnDestroy = false;
        delete partial;
        if (PushedPartialFileError(marker))
        {
            break;
        }
    }
    if (lock != nullptr)
    {
        lock->Release();
    }
    return nullptr;
}

PartialFile* PartialFile::FromOpenFile(File::StackLayer** holder, File::File* data, bool fresh, bool takeLock,
                                       u32 chunkSize)
{
    if (holder == nullptr || data == nullptr || data->path == nullptr)
    {
        return nullptr;
    }
    u64 size = 0;
    u32 version = 0;
    Bitfield* loaded = nullptr;
    if (fresh)
    {
        u64 chunks = 0;
        u64 bytes = 0;
        if (!StackIo::Length(holder, data, &size) || !ChunkLayout(size, chunkSize, &chunks, &bytes))
        {
            return nullptr;
        }
    }
    else if (!ReadPartialFileTrailer(holder, data, &loaded, &chunkSize, &size, &version))
    {
        return nullptr;
    }
    std::unique_ptr<PartialFileLock> lock;
    if (takeLock)
    {
        lock = std::make_unique<PartialFileLock>(holder, std::string(data->path) + ".lock");
    }
    std::unique_ptr<PartialFile> partial(new PartialFile(holder, data, size, chunkSize, version, std::move(lock)));
    bool ready = true;
    if (fresh)
    {
        // The digest at load stays zero: the first close records the bitfield.
        ready = partial->InitBitfield(false);
        partial->m_complete = ready && partial->CheckComplete();
        if (ready && takeLock)
        {
            partial->m_preallocation.size = size + partial->BitfieldBytes() + kTrailerSize;
            ready = partial->RebuildHeader();
        }
    }
    else
    {
        partial->m_bits = loaded;
        partial->m_loadedDigest = partial->BitsDigest();
        partial->m_complete = partial->CheckComplete();
    }
    if (!ready)
    {
        // The data file goes back to the caller; the lock (when taken) is let go.
        partial->m_closeOnDestroy = false;
        partial->m_data = nullptr;
        return nullptr;
    }
    partial->m_loaded = true;
    return partial.release();
}

PartialFile* OpenPartialFileLocally(const char* path, u64 size, u32 version, u32 chunkSize,
                                    File::PreallocateParams* options)
{
    File::StackLayer* below = nullptr;
    File::AcquireStackBelowStreaming(&below);
    PartialFile* partial = OpenPartialFile(&below, path, size, version, chunkSize, options);
    if (below != nullptr)
    {
        (void)File::ReleaseLayer(below);
    }
    return partial;
}

bool ReadPartialFileTrailer(File::StackLayer** holder, File::File* file, Bitfield** bits, u32* chunkSize, u64* size,
                            u32* version)
{
    IBitfieldFactory* factory = GetBitfieldFactory();
    u64 length = 0;
    PartialTrailer trailer;
    if (factory == nullptr || !ReadTrailerBytes(holder, file, &length, &trailer))
    {
        return false;
    }
    // Nothing from the trailer sizes anything until it is known to fit the file.
    if (!TrailerFitsLength(trailer, length))
    {
        return false;
    }
    if (bits != nullptr)
    {
        u64 chunks = 0;
        u64 bytes = 0;
        (void)ChunkLayout(trailer.dataSize, trailer.chunkSize, &chunks, &bytes);
        Bitfield* loaded = factory->CreateBitfield(chunks);
        if (loaded == nullptr)
        {
            return false;
        }
        if (!StackIo::ReadExact(holder, file, loaded->m_bits, trailer.dataSize, static_cast<u32>(bytes)))
        {
            factory->DestroyBitfield(loaded);
            return false;
        }
        Bitfield* shared = factory->MakeShared(file->path, chunks, loaded);
        *bits = shared != nullptr ? shared : factory->CreateBitfield(chunks);
        if (*bits == nullptr)
        {
            return false;
        }
    }
    *chunkSize = trailer.chunkSize;
    *size = trailer.dataSize;
    *version = trailer.fileVersion;
    return true;
}

bool IsPartialTailComplete(File::StackLayer** holder, File::File* file, u64 start, u64 fileSize)
{
    if (fileSize < start || fileSize - start > std::numeric_limits<u32>::max())
    {
        return false;
    }
    const u64 n = fileSize - start;
    if (n < kTrailerSize)
    {
        return false;
    }
    std::unique_ptr<u8[]> tail(new (std::nothrow) u8[static_cast<std::size_t>(n)]);
    return tail != nullptr && StackIo::ReadExact(holder, file, tail.get(), start, static_cast<u32>(n)) &&
           IsTailComplete(tail.get(), n, fileSize);
}

bool HasPartialTrailer(File::StackLayer** holder, File::File* file)
{
    u64 length = 0;
    PartialTrailer trailer;
    return ReadTrailerBytes(holder, file, &length, &trailer) && length > kTrailerSize && HasTrailerTag(trailer);
}

bool TrailerMatches(File::StackLayer** holder, File::File* file, u64 size, u32 version)
{
    u64 length = 0;
    PartialTrailer trailer;
    return ReadTrailerBytes(holder, file, &length, &trailer) && TrailerMatches(trailer, size, version);
}
} // namespace Halvorne::Storage
