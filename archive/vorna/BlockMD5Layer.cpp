// The block-MD5 layer: validated reads, writes with MD5s, chunk-widened spans.
#include "archive/vorna/BlockMD5Layer.h"

#include "archive/errors/VnqErrorHandler.h"
#include "archive/globals/ArchiveErrors.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/handles/Archive.h"
#include "archive/stream/IOStackManager.h"
#include "archive/vorna/IOHandler.h"
#include "core/hash/HashMD5.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace System_Vorna
{
namespace
{
constexpr u32 kDigestBytes = 16;
constexpr int kRepairAttempts = 3;

// What a block-MD5 stream keeps between requests. The file's data is cut into chunkCount chunks of
// chunkSize bytes, the last perhaps shorter, and table holds one digest for each, in chunk order.
// Positions such as writtenEnd count from the start of the data, not of the archive.
struct BlockMD5State
{
    std::vector<u8> table; // N x 16 bytes once loaded or created
    // True once table may be used for checks; a stream opened for writing has it set from Open on,
    // over zero entries.
    bool loaded = false;
    // The first area serves the partial head of a read or a chunk rebuilt by a write, the second
    // the partial tail of a read.
    std::vector<u8> chunk; // two chunk areas
    u32 chunkSize = 0;
    u64 dataSize = 0;
    u64 chunkCount = 0;
    // Where the file's data starts in the archive; Read and Write subtract it from the request's
    // offset.
    u64 base = 0;
    IOStream* stream = nullptr;
    bool writable = false;
    // End of the furthest byte written so far; Close puts the digest table there.
    u64 writtenEnd = 0;
};

BlockMD5State* StateOf(const IORequest* request)
{
    return static_cast<BlockMD5State*>(request->stream->blockMd5State);
}

// Rounds up: 10000 bytes in chunks of 4096 make 3. Quotient and remainder cannot overflow, as size
// + chunk - 1 could. chunk must not be 0.
u64 ChunkCountFor(u64 size, u32 chunk)
{
    return size / chunk + (size % chunk != 0 ? 1 : 0);
}

// index must be below chunkCount, or the subtraction wraps. With 10000 bytes in 4096-byte chunks,
// chunk 2 gives 1808.
u32 ChunkLength(const BlockMD5State& s, u64 index)
{
    const u64 start = index * s.chunkSize;
    return static_cast<u32>(std::min<u64>(s.chunkSize, s.dataSize - start));
}

IOHandler* HandlerOfStream(IOStream* stream)
{
    return static_cast<IOHandler*>(stream->handler);
}

// Raw bytes of the file through the block-MD5 stream's own handler.
bool ReadRawBytes(BlockMD5State& s, u8* buffer, u64 offset, u32 amount)
{
    IOHandler* handler = HandlerOfStream(s.stream);
    if (handler == nullptr || s.stream->readFunction == nullptr)
    {
        return false;
    }
    handler->SetBaseOffset(s.base);
    // Goes in as the amount wanted and comes back as the amount read; a short read counts as a
    // failure, so no digest is taken over a partly filled buffer.
    u32 got = amount;
    return s.stream->readFunction(handler, buffer, offset, &got) && got == amount;
}

bool WriteRawBytes(BlockMD5State& s, const u8* buffer, u64 offset, u32 amount)
{
    IOHandler* handler = HandlerOfStream(s.stream);
    if (handler == nullptr || s.stream->writeFunction == nullptr)
    {
        return false;
    }
    handler->SetBaseOffset(s.base);
    return s.stream->writeFunction(handler, buffer, offset, amount);
}

// Reads the digest table, which lies right behind the file's data, on first use. After a failure
// the state stays unloaded, so a later call tries again.
bool LoadTable(BlockMD5State& s)
{
    if (s.loaded)
    {
        return true;
    }
    const u64 bytes = s.chunkCount * kDigestBytes;
    IOStream* archiveStream = s.stream->archive != nullptr ? s.stream->archive->Stream() : nullptr;
    // A table longer than the archive itself cannot be genuine and is refused before memory is
    // taken for it. The 32-bit limit comes from reading the table in a single call.
    if (bytes > 0xFFFFFFFFull || (archiveStream != nullptr && bytes > StreamGetSize(archiveStream)))
    {
        return false;
    }
    try
    {
        s.table.assign(bytes, 0);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (!ReadRawBytes(s, s.table.data(), s.dataSize, static_cast<u32>(bytes)))
    {
        s.table.clear();
        return false;
    }
    s.loaded = true;
    return true;
}

// A writable table holds digests that Close has yet to store, so it is kept; a read-only one can
// be loaded again.
void FreeTable(BlockMD5State& s)
{
    if (!s.writable)
    {
        s.table.clear();
        s.loaded = false;
    }
}

bool DigestMatches(const u8* bytes, u32 length, const u8* expected)
{
    u8 digest[kDigestBytes];
    Halvorne::Hash::MD5(digest, bytes, length);
    return std::memcmp(digest, expected, kDigestBytes) == 0;
}

// Checks one chunk against its table entry. On a mismatch the stream's error handler, if there is
// one, gets up to kRepairAttempts tries to put the chunk right in place, and a try counts only if
// the digest then matches. The table must be loaded before the call.
bool ValidateBlock(BlockMD5State& s, u8* bytes, u64 index, u32 length, bool* repaired)
{
    *repaired = false;
    u8* expected = s.table.data() + index * kDigestBytes;
    static const u8 kZero[kDigestBytes] = {};
    // Zero entries pass only on a writable stream; on a read-only one they are compared like other
    // digests.
    if (s.writable && std::memcmp(expected, kZero, kDigestBytes) == 0)
    {
        return true; // not computed yet
    }
    if (DigestMatches(bytes, length, expected))
    {
        return true;
    }
    Halvorne::Vorna::VnqErrorHandler* errors = Halvorne::Vorna::ErrorHandlerOf(s.stream);
    if (errors == nullptr)
    {
        return false;
    }
    for (int attempt = 1; attempt <= kRepairAttempts; ++attempt)
    {
        const bool reread = errors->HandleMD5BlockError(s.stream, bytes, s.dataSize, static_cast<u32>(index),
                                                        s.chunkSize, length, expected);
        const bool match = reread && DigestMatches(bytes, length, expected);
        // Each attempt is reported, a successful one too, with the outcome as the last number.
        ReportError(ARCHIVE_ERROR_FILE_INVALID, "%s - ValidateBlock fail %d %d %d %d", "ValidateBlock",
                    static_cast<int>(index), static_cast<int>(length), attempt, match ? 1 : 0);
        if (match)
        {
            *repaired = true;
            return true;
        }
    }
    return false;
}

// Chunks first..last of the caller's buffer (which holds the file from o on): whole
// chunks are digested side by side, and only one that does not match its table entry
// (or has none yet) goes through ValidateBlock, with its repair.
bool ValidateChunks(BlockMD5State& s, u8* buffer, u64 o, u64 first, u64 last, bool* repaired)
{
    // Bounds the two arrays below: chunks 0 to 99 go as 0 to 63, then 64 to 99.
    constexpr u64 kBatch = 64;
    for (u64 batch = first; batch <= last; batch += kBatch)
    {
        const u64 end = std::min(last + 1, batch + kBatch);
        // The file's last chunk may be short: it is checked on its own below.
        const u64 whole = ChunkLength(s, end - 1) == s.chunkSize ? end : end - 1;
        const u8* data[kBatch];
        Halvorne::Hash::MD5Digest digests[kBatch];
        for (u64 index = batch; index < whole; ++index)
        {
            // With 4096-byte chunks and o = 1000, chunk 1 lies at buffer + 3096.
            data[index - batch] = buffer + (index * s.chunkSize - o);
        }
        Halvorne::Hash::MD5Many(data, s.chunkSize, static_cast<u32>(whole - batch), digests);
        for (u64 index = batch; index < end; ++index)
        {
            // index < whole is tested first because digests holds nothing for a short last chunk.
            const bool matched = index < whole && std::memcmp(digests[index - batch].m_bytes,
                                                              s.table.data() + index * kDigestBytes, kDigestBytes) == 0;
            if (!matched &&
                !ValidateBlock(s, buffer + (index * s.chunkSize - o), index, ChunkLength(s, index), repaired))
            {
                return false;
            }
        }
    }
    return true;
}

// Reads [o, o + A) of the file, every chunk it touches validated. Partial chunks at
// the ends go through the two chunk areas; the chunks in between are read and checked
// in the caller's buffer.
bool ValidatedRead(BlockMD5State& s, u8* buffer, u64 o, u32 amount, int* type)
{
    // amount must not be 0, as end - 1 has to be the last byte read. With 4096-byte chunks, 10000
    // bytes of data and 8000 asked from 1000, end is 9000 and chunks 0 to 2 are touched: chunk 0
    // gives 3096 bytes through head, chunk 1 is read straight to buffer + 3096, and chunk 2 gives
    // 808 bytes through tail to buffer + 7192.
    const u64 end = o + amount;
    const u64 firstChunk = o / s.chunkSize;
    const u64 lastChunk = (end - 1) / s.chunkSize;
    *type = o == 0 && end == s.dataSize ? 0 : firstChunk == lastChunk ? 1 : 2;
    if (s.chunk.size() < 2ull * s.chunkSize)
    {
        s.chunk.assign(2ull * s.chunkSize, 0);
    }
    // A short last chunk counts as covered when the read reaches the end of the data.
    auto covered = [&](u64 index) {
        const u64 start = index * s.chunkSize;
        return start >= o && start + ChunkLength(s, index) <= end;
    };
    const bool headPartial = !covered(firstChunk);
    const bool tailPartial = lastChunk != firstChunk && !covered(lastChunk);
    u8* head = s.chunk.data();
    u8* tail = s.chunk.data() + s.chunkSize;
    if (headPartial && !ReadRawBytes(s, head, firstChunk * s.chunkSize, ChunkLength(s, firstChunk)))
    {
        return false;
    }
    if (tailPartial && !ReadRawBytes(s, tail, lastChunk * s.chunkSize, ChunkLength(s, lastChunk)))
    {
        return false;
    }
    // A read inside one partial chunk makes middleFirst larger than middleLast, so there is no
    // middle. lastChunk - 1 cannot wrap, as tailPartial needs lastChunk to differ from firstChunk.
    const u64 middleFirst = headPartial ? firstChunk + 1 : firstChunk;
    const u64 middleLast = tailPartial ? lastChunk - 1 : lastChunk;
    const bool hasMiddle = middleFirst <= middleLast;
    if (hasMiddle)
    {
        const u64 from = middleFirst * s.chunkSize;
        const u64 to = middleLast * s.chunkSize + ChunkLength(s, middleLast);
        if (!ReadRawBytes(s, buffer + (from - o), from, static_cast<u32>(to - from)))
        {
            return false;
        }
    }
    if (!LoadTable(s))
    {
        return false;
    }
    bool repaired = false;
    if (headPartial)
    {
        if (!ValidateBlock(s, head, firstChunk, ChunkLength(s, firstChunk), &repaired))
        {
            return false;
        }
        const u64 within = o - firstChunk * s.chunkSize;
        // The amount is the smaller when the read ends inside this chunk: 100 bytes from 1000 copy
        // 100, not the 3096 left in it.
        const u64 take = std::min<u64>(amount, ChunkLength(s, firstChunk) - within);
        std::memcpy(buffer, head + within, take);
    }
    if (hasMiddle && !ValidateChunks(s, buffer, o, middleFirst, middleLast, &repaired))
    {
        return false;
    }
    if (tailPartial)
    {
        if (!ValidateBlock(s, tail, lastChunk, ChunkLength(s, lastChunk), &repaired))
        {
            return false;
        }
        const u64 start = lastChunk * s.chunkSize;
        std::memcpy(buffer + (start - o), tail, end - start);
    }
    return true;
}

// request->amount carries the chunk size here, not a byte count, and the flag value 4 opens for
// writing. A read-only stream gets no table yet: LoadTable fetches it at the first validated read.
// The state is attached to the stream only after the steps that can fail.
bool Open(IOLayer*, IORequest* request)
{
    const BlockEntry* entry = static_cast<const BlockEntry*>(request->entry);
    if (entry == nullptr || request->amount == 0)
    {
        return false;
    }
    BlockMD5State* s = new (std::nothrow) BlockMD5State();
    if (s == nullptr)
    {
        return false;
    }
    s->chunkSize = request->amount;
    s->dataSize = entry->storedSize != 0 ? entry->storedSize : entry->fileSize;
    s->chunkCount = ChunkCountFor(s->dataSize, s->chunkSize);
    s->writable = (request->flags & 4) != 0;
    s->stream = request->stream;
    s->base = entry->filePosition;
    if (s->writable)
    {
        try
        {
            // Zero entries mark chunks without a digest, and loaded keeps LoadTable from reading a
            // table that is not stored yet.
            s->table.assign(s->chunkCount * kDigestBytes, 0);
            s->loaded = true;
        }
        catch (const std::bad_alloc&)
        {
            delete s;
            return false;
        }
    }
    request->stream->blockMd5State = s;
    return true;
}

bool Close(IOLayer*, IORequest* request)
{
    IOStream* stream = request->stream;
    BlockMD5State* s = StateOf(request);
    bool result = true;
    if (s != nullptr)
    {
        if (s->writable && !s->table.empty())
        {
            // Counts chunks from the bytes written, not from dataSize, and puts the table right
            // behind them: 10000 bytes written in 4096-byte chunks give 3 entries, so 48 bytes at
            // offset 10000.
            const u64 bytes = ChunkCountFor(s->writtenEnd, s->chunkSize) * kDigestBytes;
            result = bytes == 0 || WriteRawBytes(*s, s->table.data(), s->writtenEnd, static_cast<u32>(bytes));
        }
        delete s;
        stream->blockMd5State = nullptr;
    }
    // Must come after the table is written, which goes through this handler. The pointers are
    // cleared below so that nothing on the stream refers to the deleted objects.
    delete HandlerOfStream(stream);
    delete static_cast<Halvorne::Vorna::VnqErrorHandler*>(stream->errorHandler);
    stream->handler = nullptr;
    stream->errorHandler = nullptr;
    stream->readFunction = nullptr;
    stream->writeFunction = nullptr;
    return result;
}

bool Read(IOLayer*, IORequest* request)
{
    BlockMD5State* s = StateOf(request);
    if (s == nullptr || (request->flags & 1))
    {
        // Unvalidated: the stored bytes as they are.
        return s != nullptr ? ReadRawBytes(*s, request->buffer, request->offset - s->base, request->amount)
                            : PassDown(request->stream->stack, request);
    }
    // The lower bound is tested first, because the subtraction would wrap for an offset below
    // base.
    if (request->offset < s->base || request->offset - s->base > s->dataSize)
    {
        return false;
    }
    const u64 o = request->offset - s->base;
    // Leaves before ValidatedRead, which needs at least one byte.
    if (request->amount == 0)
    {
        return true;
    }
    if (request->amount > s->dataSize - o)
    {
        return false;
    }
    int type = 0;
    if (!ValidatedRead(*s, request->buffer, o, request->amount, &type))
    {
        ReportError(ARCHIVE_ERROR_FILE_INVALID, "%s - InitializeMD5Buffer fail %d %lld", "ValidateRead", type,
                    static_cast<long long>(o));
        // The table itself may have been read wrongly, so a read-only one is dropped and the next
        // validated read loads it anew.
        FreeTable(*s);
        return false;
    }
    return true;
}

// Rebuilds a chunk the write covers only partly: the part already written is read
// back, the new bytes merged in, and the MD5 of the chunk up to the furthest written
// byte stored.
bool HashPartialChunk(BlockMD5State& s, u64 index, const u8* data, u64 o, u64 end)
{
    const u64 start = index * s.chunkSize;
    const u64 chunkEnd = std::min<u64>(start + s.chunkSize, s.dataSize);
    u8* area = s.chunk.data();
    // If the write starts past the end written so far, the bytes between count as zeros in the
    // digest, which matches the zeros that Write stores there.
    std::memset(area, 0, s.chunkSize);
    const u64 before = std::min(s.writtenEnd, chunkEnd);
    if (before > start && !ReadRawBytes(s, area, start, static_cast<u32>(before - start)))
    {
        return false;
    }
    const u64 from = std::max(o, start);
    const u64 to = std::min(end, chunkEnd);
    std::memcpy(area + (from - start), data + (from - o), to - from);
    // With 4096-byte chunks, 5000 bytes written and 1000 more coming at 5000, chunk 1 starts at
    // 4096: 904 bytes are read back, the 1000 are merged in at 904, and 1904 are hashed. The max
    // keeps older bytes behind a rewritten part in the digest.
    const u64 hashed = std::max(before, to) - start;
    Halvorne::Hash::MD5(s.table.data() + index * kDigestBytes, area, static_cast<u32>(hashed));
    return true;
}

// Updates the digests first and the stored bytes second. writtenEnd moves only as bytes are
// stored, because HashPartialChunk reads back what lies below it.
bool Write(IOLayer*, IORequest* request)
{
    BlockMD5State* s = StateOf(request);
    if (s == nullptr)
    {
        return PassDown(request->stream->stack, request);
    }
    if (request->offset < s->base)
    {
        return false;
    }
    const u64 o = request->offset - s->base;
    const u64 end = o + request->amount;
    // A write makes the stream writable whatever its open flags: from then on FreeTable keeps the
    // table and Close stores it.
    s->writable = true;
    if (end > s->dataSize)
    {
        s->dataSize = end;
        s->chunkCount = ChunkCountFor(s->dataSize, s->chunkSize);
    }
    try
    {
        if (s->table.size() < s->chunkCount * kDigestBytes)
        {
            s->table.resize(s->chunkCount * kDigestBytes, 0);
        }
        if (s->chunk.size() < 2ull * s->chunkSize)
        {
            s->chunk.assign(2ull * s->chunkSize, 0);
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    s->loaded = true;
    if (request->amount > 0)
    {
        // end - 1 is the last byte written, so a write that stops on a chunk border leaves the
        // next chunk alone: 8192 bytes from 0 in 4096-byte chunks touch chunks 0 and 1.
        for (u64 index = o / s->chunkSize; index <= (end - 1) / s->chunkSize; ++index)
        {
            const u64 start = index * s->chunkSize;
            const u64 length = ChunkLength(*s, index);
            if (start >= o && start + length <= end)
            {
                Halvorne::Hash::MD5(s->table.data() + index * kDigestBytes, request->buffer + (start - o),
                                    static_cast<u32>(length));
            }
            else if (!HashPartialChunk(*s, index, request->buffer, o, end))
            {
                return false;
            }
        }
    }
    // A write beyond the end written so far fills the gap with zeros first.
    while (s->writtenEnd < o)
    {
        const u32 piece = static_cast<u32>(std::min<u64>(s->chunkSize, o - s->writtenEnd));
        std::vector<u8> zeros(piece, 0);
        if (!WriteRawBytes(*s, zeros.data(), s->writtenEnd, piece))
        {
            return false;
        }
        s->writtenEnd += piece;
    }
    if (!WriteRawBytes(*s, request->buffer, o, request->amount))
    {
        return false;
    }
    // Rewriting earlier bytes must not pull the end back, as Close places the table there.
    s->writtenEnd = std::max(s->writtenEnd, end);
    return true;
}

bool GetPhysicalAddressSpan(IOLayer*, IORequest* request)
{
    BlockMD5State* s = StateOf(request);
    if (s == nullptr)
    {
        return PassDown(request->stream->stack, request);
    }
    // Checking a byte takes its whole chunk, so the range widens to chunk borders and is cut at
    // the end of the data. With 4096-byte chunks and 10000 bytes of data, 4000 bytes from 5000
    // become 5904 bytes from 4096.
    const u64 start = request->offset / s->chunkSize * s->chunkSize;
    u64 end = ChunkCountFor(request->offset + request->amount, s->chunkSize) * s->chunkSize;
    end = std::min(end, s->dataSize);
    request->offset = start;
    request->amount = end > start ? static_cast<u32>(end - start) : 0;
    return true;
}

constexpr IOLayer kBlockMD5Layer = {
    IO_LAYER_BLOCK_MD5, nullptr, {Open, Close, Read, Write, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  GetPhysicalAddressSpan}};
} // namespace

const IOLayer& BlockMD5Layer()
{
    return kBlockMD5Layer;
}

bool SetBlockMD5ChunkSize(IOStream* stream, u32 chunkSize)
{
    BlockMD5State* s = stream != nullptr ? static_cast<BlockMD5State*>(stream->blockMd5State) : nullptr;
    // The entries of a loaded table belong to the chunk size they were made with, so a change is
    // refused then. That rules out a stream opened for writing, which counts as loaded from Open
    // on.
    if (s == nullptr || chunkSize == 0 || s->loaded)
    {
        return false;
    }
    s->chunkSize = chunkSize;
    s->chunkCount = ChunkCountFor(s->dataSize, chunkSize);
    return true;
}

bool SetBlockMD5DataSize(IOStream* stream, u64 dataSize)
{
    BlockMD5State* s = stream != nullptr ? static_cast<BlockMD5State*>(stream->blockMd5State) : nullptr;
    // A loaded read-only table was read from behind the old data size and cannot follow a new one.
    // While writing, the size may change but not fall below what is already written.
    if (s == nullptr || (s->loaded && !s->writable) || (s->writable && dataSize < s->writtenEnd))
    {
        return false;
    }
    const u64 count = ChunkCountFor(dataSize, s->chunkSize);
    // Dividing the limit avoids an overflow in count * kDigestBytes; at 16 bytes an entry, up to
    // 268435455 chunks pass.
    if (count > 0xFFFFFFFFull / kDigestBytes) // the table is read and written in one piece
    {
        return false;
    }
    if (s->loaded)
    {
        try
        {
            // Comes before the new sizes are stored, so a failed allocation leaves the state as it
            // was.
            s->table.resize(count * kDigestBytes, 0);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }
    s->dataSize = dataSize;
    s->chunkCount = count;
    return true;
}

bool FreeBlockMD5Table(IOStream* stream)
{
    BlockMD5State* s = stream != nullptr ? static_cast<BlockMD5State*>(stream->blockMd5State) : nullptr;
    if (s == nullptr || s->writable)
    {
        return false;
    }
    FreeTable(*s);
    // Clearing a vector keeps its capacity, so the memory is asked back separately. The next
    // validated read loads the table again.
    s->table.shrink_to_fit();
    return true;
}

// Puts a block-MD5 stream under outer's handler, so that reads go from outer's handler to md5,
// then through md5's own handler to the stream that outer's handler used before. temporaryOwner,
// if given, becomes outer only when outer had no handler and one was made here; otherwise it is
// null.
bool CreateHandlerStream(IOStream* outer, u32 chunkSize, u32 openFlags, IOStream** temporaryOwner)
{
    if (temporaryOwner != nullptr)
    {
        *temporaryOwner = nullptr;
    }
    Archive* archive = outer->archive;
    IOStream* archiveStream = archive != nullptr ? archive->Stream() : nullptr;
    if (archiveStream == nullptr || chunkSize == 0)
    {
        return false;
    }
    IOStream* md5 = IOStream::Allocate(outer->name, archive, &outer->entry, openFlags);
    if (md5 == nullptr)
    {
        return false;
    }
    md5->chainComplete = 1;
    md5->stack = IOStackManager::GetLayerStack(IO_LAYER_BLOCK_MD5);
    IORequest request{};
    request.op = IO_OPEN;
    request.stream = md5;
    request.entry = &outer->entry;
    request.amount = chunkSize;
    request.flags = openFlags;
    if (md5->stack == nullptr || !IssueRequest(md5, &request))
    {
        // The open did not succeed, so the stream is discarded; the later failures release it
        // instead, so that Close runs.
        IOStream::Discard(md5);
        return false;
    }
    const u64 base = outer->entry.filePosition;
    IOHandler* outerHandler = HandlerOfStream(outer);
    if (outerHandler == nullptr)
    {
        outerHandler = new (std::nothrow) IOHandler(outer, archiveStream, base);
        if (outerHandler == nullptr)
        {
            IOStream::AddReference(md5);
            (void)IOStream::Release(md5);
            return false;
        }
        // The new handler stays on outer even if a later step fails, and temporaryOwner then still
        // names outer.
        outer->handler = outerHandler;
        if (temporaryOwner != nullptr)
        {
            *temporaryOwner = outer;
        }
    }
    // The block-MD5 stream's own handler reads the archive at the file's data offset.
    IOHandler* md5Handler = new (std::nothrow) IOHandler(md5, outerHandler->Inner(), base);
    std::unique_ptr<Halvorne::Vorna::VnqErrorHandler> errors = Halvorne::Vorna::CreateErrorHandler(
        RepairsDisabled() ? Halvorne::Vorna::ERROR_HANDLER_PLAIN : Halvorne::Vorna::ERROR_HANDLER_REPAIR_ON_DEMAND);
    // Both pointers are stored before they are checked, so Close can free whichever was made;
    // deleting a null one does nothing.
    md5->handler = md5Handler;
    md5->errorHandler = errors.release();
    if (md5Handler == nullptr || md5->errorHandler == nullptr)
    {
        IOStream::AddReference(md5);
        (void)IOStream::Release(md5); // Close frees what was made
        return false;
    }
    md5->archiveHandle = outer->archiveHandle;
    md5->file = outer->file;
    static_cast<BlockMD5State*>(md5->blockMd5State)->base = base;
    // Must stay last: md5Handler took over the former inner stream above, and switching sooner
    // would make md5 read from itself. A failure before this point leaves the inner stream of
    // outer's handler unchanged.
    outerHandler->SetInner(md5);
    return true;
}
} // namespace System_Vorna
