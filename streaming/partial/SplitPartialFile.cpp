/*
 * Keeps a partial file as two files, the data at its own offsets and a meta file with header and
 * bitfield. OpenSplitPartialFile opens both, starts them over under the lock when they do not
 * describe the wanted file, and hands them to an object whose constructor loads the bitfield.
 * Write stores the chunks, then FlushBitfield flushes the data and only afterwards rewrites the
 * meta file. Without the lock the meta file is left alone and merely compared.
 */
#include "streaming/partial/SplitPartialFile.h"

#include "core/base/ErrorChain.h"
#include "streaming/bitfield/BitfieldFactory.h"
#include "streaming/partial/PartialFile.h"
#include "streaming/partial/PartialFileFormat.h"
#include "streaming/partial/StackFileIo.h"

#include <cerrno>
#include <string>

namespace Halvorne::Storage
{
namespace
{
// Neither file is ever written through a link in its place.
constexpr u32 kDataOpenMode = 0x620F | File::OPEN_NO_FOLLOW;
constexpr u32 kMetaOpenMode = 0x20F | File::OPEN_NO_FOLLOW; // read and write, create when missing, at end
// A heartbeat older than this lets a meta write by someone else try for the lock.
constexpr u32 kStaleLockSeconds = 50;

// The exact length rules out a newly created meta file and one with a cut-off bitfield: 3 chunks
// need 24 + 1 = 25 bytes. The version must be equal, sign included, unlike in VersionsMatch. The
// bits themselves are not looked at.
bool MetaSays(File::StackLayer** holder, File::File* meta, u64 size, u32 chunkSize, u32 version, u64 bitfieldBytes)
{
    u64 length = 0;
    u64 metaSize = 0;
    u32 metaChunk = 0;
    u32 metaVersion = 0;
    return StackIo::Length(holder, meta, &length) && length == kMetaHeaderSize + bitfieldBytes &&
           ReadPartialFileMeta(holder, meta, &metaSize, &metaChunk, &metaVersion, nullptr) && metaSize == size &&
           metaChunk == chunkSize && metaVersion == version;
}
} // namespace

SplitPartialFile::SplitPartialFile(File::StackLayer** holder, File::File* data, File::File* meta, u64 size,
                                   u32 chunkSize, u32 version, std::unique_ptr<PartialFileLock> lock)
    : PartialFileBase(holder, data, size, chunkSize, version, std::move(lock)), m_meta(meta)
{
    IBitfieldFactory* factory = GetBitfieldFactory();
    const u64 n = ChunkCount();
    if (factory != nullptr)
    {
        // When MakeShared gives nothing, a plain bitfield takes its place. m_bits stays null only
        // if that fails too or there is no factory, and Write then refuses.
        m_bits = factory->MakeShared(m_meta->path, n, factory->CreateBitfield(n));
        if (m_bits == nullptr)
        {
            m_bits = factory->CreateBitfield(n);
        }
    }
    // These three values are dropped, since OpenSplitPartialFile has already compared or written
    // them. The read is here to fill m_bits, which must happen before completeness is worked out.
    u64 metaSize = 0;
    u32 metaChunk = 0;
    u32 metaVersion = 0;
    (void)ReadPartialFileMeta(&m_stack, m_meta, &metaSize, &metaChunk, &metaVersion, m_bits);
    m_complete = m_bits != nullptr && IsRangeLocal(0, m_size);
}

SplitPartialFile::~SplitPartialFile()
{
    (void)Close();
}

bool SplitPartialFile::Write(const void* buffer, u64 offset, u32 count)
{
    i64 first = 0;
    i64 last = 0;
    if (m_bits == nullptr || !WriteChunks(buffer, offset, count, &first, &last))
    {
        return false;
    }
    (void)FlushBitfield();
    // True means that the bytes are written and their bits set in memory. A failed flush does not
    // change that, as each later flush writes the whole bitfield again.
    return true;
}

bool SplitPartialFile::FlushBitfield()
{
    m_complete = IsRangeLocal(0, m_size);
    // The data goes first, and a failed flush ends here: a bit stored ahead of its bytes could
    // claim, after a crash, a chunk that is not there.
    if (m_data == nullptr || !StackIo::Flush(&m_stack, m_data))
    {
        return false;
    }
    return m_lock != nullptr &&
           WritePartialFileMeta(&m_stack, m_meta, *m_lock, m_size, m_chunkSize, m_version, m_bits);
}

bool SplitPartialFile::Close()
{
    // A null m_data marks a file already closed, so the destructor can call this again. The last
    // flush needs the bits, both files and the lock, hence the bits are destroyed after it and the
    // lock is given up last.
    if (m_data != nullptr)
    {
        (void)FlushBitfield();
        (void)StackIo::Close(&m_stack, m_meta);
        (void)StackIo::Close(&m_stack, m_data);
        m_meta = nullptr;
        m_data = nullptr;
    }
    DestroyBits();
    if (m_lock != nullptr)
    {
        m_lock->Release();
    }
    return true;
}

bool WritePartialFileMeta(File::StackLayer** holder, File::File* meta, PartialFileLock& lock, u64 size,
                          u32 chunkSize, u32 version, const Bitfield* bits)
{
    u64 chunks = 0;
    u64 bytes = 0;
    if (!ChunkLayout(size, chunkSize, &chunks, &bytes))
    {
        return false;
    }
    // Takes over from a writer whose heartbeat stopped or whose lock file is gone. The attempt
    // still fails while another open file holds the lock.
    if (!lock.IsHeld() && lock.IsStale(kStaleLockSeconds))
    {
        (void)lock.TryAcquire();
    }
    // Without the lock nothing is written. Success then says that the meta file already describes
    // this size, chunk size and version, not that the given bits were stored.
    if (!lock.IsHeld())
    {
        return MetaSays(holder, meta, size, chunkSize, version, bytes);
    }
    MetaHeader header{size, version, chunkSize};
    u8 head[kMetaHeaderSize];
    EncodeMetaHeader(header, head);
    const u32 bitBytes = bits == nullptr ? 0 : static_cast<u32>(bits->m_byteCount);
    // A bitfield of the wrong size is refused before anything is written. Setting the length last
    // cuts off what a longer, older meta file had, which MetaSays would otherwise reject.
    const bool ok = bitBytes == bytes && StackIo::WriteExact(holder, meta, head, 0, kMetaHeaderSize) &&
                    StackIo::WriteExact(holder, meta, bits->m_bits, kMetaHeaderSize, bitBytes) &&
                    StackIo::SetLength(holder, meta, kMetaHeaderSize + bytes);
    // Only a complete write renews the heartbeat, so failing writes do not make the lock look
    // fresh.
    if (ok)
    {
        lock.Touch();
    }
    return ok;
}

bool ReadPartialFileMeta(File::StackLayer** holder, File::File* meta, u64* size, u32* chunkSize, u32* version,
                         Bitfield* bits)
{
    u8 head[kMetaHeaderSize];
    MetaHeader header;
    if (!StackIo::ReadExact(holder, meta, head, 0, kMetaHeaderSize) || !DecodeMetaHeader(head, &header))
    {
        return false;
    }
    *size = header.dataSize;
    *chunkSize = header.chunkSize;
    *version = header.fileVersion;
    // The outputs are already set here, so a failed bitfield read returns false with them filled.
    // The bitfield's own byte count decides how much is read; a null one asks for the header
    // alone.
    return bits == nullptr || bits->m_byteCount == 0 ||
           StackIo::ReadExact(holder, meta, bits->m_bits, kMetaHeaderSize, static_cast<u32>(bits->m_byteCount));
}

SplitPartialFile* OpenSplitPartialFile(File::StackLayer** holder, const char* path, u64 size, u32 version,
                                       u32 chunkSize, File::PreallocateParams* options)
{
    u64 chunks = 0;
    u64 bytes = 0;
    if (path == nullptr || !ChunkLayout(size, chunkSize, &chunks, &bytes) || !EnsureParentDirectory(holder, path))
    {
        return nullptr;
    }
    const std::string metaPath = std::string(path) + ".meta";
    // Tried before either file is opened, because holding it decides below whether a file that
    // does not match may be started over. Failing to get it is no error: a matching file still
    // opens.
    auto lock = std::make_unique<PartialFileLock>(holder, std::string(path) + ".lock");
    if (lock->IsLinked())
    {
        return nullptr; // its error is on the chain
    }
    // The lock is not tried again in this loop. Without it, a file that does not match can only
    // become ready through the lock holder's work, which the further attempts wait for.
    for (int attempt = 0; attempt < kPartialOpenAttempts; ++attempt)
    {
        PauseBeforeOpenAttempt(attempt);
        if (options != nullptr && options->status == File::kPreallocateCanceled)
        {
            break;
        }
        File::File* data = nullptr;
        File::File* meta = nullptr;
        u64 length = 0;
        if (!StackIo::Open(holder, path, kDataOpenMode, &data))
        {
            if (Debug::GetAuxValue() == ELOOP)
            {
                break; // a link in the file's place stays one however long we wait
            }
            continue;
        }
        if (!StackIo::Length(holder, data, &length) || !StackIo::Open(holder, metaPath.c_str(), kMetaOpenMode, &meta))
        {
            // Read before the close, which could replace the value.
            const bool linked = Debug::GetAuxValue() == ELOOP;
            (void)StackIo::Close(holder, data);
            if (linked)
            {
                break;
            }
            continue;
        }
        // Anything but a meta file that says this very file means starting over, which
        // only the lock holder may do.
        const bool startOver = length != size || !MetaSays(holder, meta, size, chunkSize, version, bytes);
        // Without the lock a mismatch leaves this false, so both files are closed and left as they
        // are until the next attempt.
        bool ready = !startOver;
        if (startOver && lock->IsHeld())
        {
            // The length is set before anything is filled; the empty bitfield written
            // next says every chunk is missing.
            File::PreallocateParams params;
            // Works on a copy, so that setting the size leaves the caller's options unchanged.
            if (options != nullptr)
            {
                params = *options;
            }
            params.size = size;
            // A reservation the disk cannot hold ends the open: it gave back what it
            // took, and the file keeps the length it had.
            if (data->mode & File::OPEN_PREALLOCATE_FAST)
            {
                // Cleared first, so that the code read afterwards belongs to this reservation.
                // Only a full disk or an exhausted quota (errno plus 100) ends the open; after
                // another failure the length is simply set below.
                Debug::SetLastError(0);
                const bool reserved = File::PreallocateFastOnHandle(data, &params);
                const int error = Debug::GetLastError();
                if (!reserved && (error == ENOSPC + 100 || error == EDQUOT + 100))
                {
                    (void)StackIo::SetLength(holder, data, length);
                    (void)StackIo::Close(holder, meta);
                    (void)StackIo::Close(holder, data);
                    Debug::SetLastError(11);
                    Debug::PushError(11, "Failed to create data archive - Insufficient disk space",
                                     Debug::FACILITY_PARTIAL_FILE);
                    break;
                }
            }
            ready = (length == size || StackIo::SetLength(holder, data, size));
            IBitfieldFactory* factory = GetBitfieldFactory();
            Bitfield* empty = factory == nullptr ? nullptr : factory->CreateBitfield(chunks);
            // Short-circuiting keeps the order: data length, empty meta file, flush. A failure at
            // one step skips the rest and leaves the file to the next attempt.
            ready = ready && empty != nullptr &&
                    WritePartialFileMeta(holder, meta, *lock, size, chunkSize, version, empty) &&
                    StackIo::Flush(holder, meta);
            // Needed only for the write; the new object reads its bits back from the meta file.
            if (factory != nullptr && empty != nullptr)
            {
                factory->DestroyBitfield(empty);
            }
        }
        if (ready)
        {
            // The object now owns both files and the lock, and its Close gives them up. The local
            // lock pointer is empty from here on.
            return new SplitPartialFile(holder, data, meta, size, chunkSize, version, std::move(lock));
        }
        (void)StackIo::Close(holder, meta);
        (void)StackIo::Close(holder, data);
    }
    // Reached when the attempts run out or a break gives up, with the files of that attempt
    // already closed.
    lock->Release();
    return nullptr;
}
} // namespace Halvorne::Storage
