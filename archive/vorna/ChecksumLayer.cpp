// The checksum layer's modes, gap filling, finishing and resume records.
#include "archive/vorna/ChecksumLayer.h"

#include "archive/globals/ArchiveGlobals.h"
#include "archive/handles/ArchiveQueries.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveLookup.h"
#include "core/hash/HashChecksum.h"
#include "core/hash/HashMD5.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace System_Vorna
{
namespace
{
// Gap limit and piece size in one: FillGap fills any gap of up to this many bytes whatever the
// file size, and reads longer ones in pieces that fit its stack buffer.
constexpr u32 kGapPiece = 1024;
// Bits tested against the archive's checksumFlags in Open; each one asks for that sum to be kept
// for written files.
constexpr u32 kKeepsCrc = 1;
constexpr u32 kKeepsMd5 = 4;
constexpr u32 kReportBytes = 4096;

// Atomic because callers may set these while another thread verifies. Null is a valid value for
// both pointers: no callback means no report is delivered, and no resolver means the report stops
// after the first stream's line.
constinit std::atomic<SFileVerifyReportCallback> g_report{nullptr};
constinit std::atomic<bool> g_streaming{false};
constinit std::atomic<PatchBaseResolver> g_patchBase{nullptr};

// MODE_VERIFY compares the finished MD5 with the expected one; the other modes store what they
// computed.
enum ChecksumMode
{
    MODE_VERIFY,
    MODE_CRC_AND_MD5,
    MODE_CRC,
    MODE_MD5,
};

// Created by Open, hung on the stream's checksumState and deleted by Close, so its lifetime is
// that of one open stream.
struct ChecksumState
{
    u32 crc = 0;
    Halvorne::Hash::MD5Context md5;
    // The sums cover exactly the bytes [0, hashed) of the file. MD5 depends on order, so bytes may
    // only be added at this point.
    u64 hashed = 0;
    // File size at which Finish runs. It is reached by equality, hashed + n == total, so it must
    // be right before the last byte passes.
    u64 total = 0;
    ChecksumMode mode = MODE_MD5;
    // A mismatch was reported: the hash is spent, and the end keeps failing unreported.
    bool mismatchReported = false;
};

ChecksumState* StateOf(IOStream* stream)
{
    return static_cast<ChecksumState*>(stream->checksumState);
}

// The context and CRC carry over between calls, so feeding a file in pieces gives the same sums as
// feeding it whole. Verification needs only the MD5, which is why crc stays 0 in that mode.
void Update(ChecksumState& s, const u8* bytes, u32 length)
{
    if (s.mode == MODE_VERIFY || s.mode == MODE_MD5 || s.mode == MODE_CRC_AND_MD5)
    {
        Halvorne::Hash::MD5Update(&s.md5, bytes, length);
    }
    if (s.mode == MODE_CRC || s.mode == MODE_CRC_AND_MD5)
    {
        s.crc = Halvorne::Hash::CRC32(bytes, length, s.crc);
    }
}

// Ends verification for this entry, after a match as well as after a reported mismatch: Open
// chooses MODE_VERIFY only while the flag is set. Both the stream's copy and the archive's table
// must lose it, or the next open would verify again.
void ClearSignatureFlag(IOStream* stream)
{
    stream->entry.signatureRegistered = 0;
    if (stream->archive != nullptr && stream->entryIndex >= 0)
    {
        ArchiveLock lock(stream->archive->handle);
        if (lock)
        {
            // The table's entry is fetched afresh and only its flag changed. Storing the stream's
            // copy instead would also store the expected MD5 that Open may have put there from the
            // digest table.
            BlockEntry entry = GetArchiveFileEntry(lock.Get(), static_cast<u32>(stream->entryIndex));
            entry.signatureRegistered = 0;
            (void)SetArchiveFileEntry(lock.Get(), static_cast<u32>(stream->entryIndex), entry);
        }
    }
}

// False once the report is full.
bool AppendLine(char* report, const char* text)
{
    const std::size_t used = std::strlen(report);
    // One byte is reserved for the terminator. A line that does not fit is cut by snprintf, which
    // leaves 4095 characters, so the following call returns false and stops the walk.
    if (used + 1 >= kReportBytes)
    {
        return false;
    }
    std::snprintf(report + used, kReportBytes - used, "%s\n", text);
    return true;
}

// The line of one stream of the chain: the archive it was opened through, else its
// archive, else none.
bool AppendStreamLine(char* report, const IOStream* stream)
{
    char name[kArchiveNameBytes];
    if (stream->archiveHandle != 0 && SFileGetArchiveDisplayName(stream->archiveHandle, name, sizeof name))
    {
        return AppendLine(report, name);
    }
    if (stream->archive != nullptr)
    {
        return AppendLine(report, stream->archive->name);
    }
    return AppendLine(report, "<<Direct File>>");
}

// The first line is the digest as 32 hex digits, then the size and the streaming flag; the chain's
// lines follow.
void SendReport(ChecksumState& s, IOStream* stream, const u8 digest[16])
{
    char report[kReportBytes];
    int used = 0;
    for (int i = 0; i < 16; ++i)
    {
        used += std::snprintf(report + used, sizeof report - used, "%02X", digest[i]);
    }
    std::snprintf(report + used, sizeof report - used, " %lld %d\n", static_cast<long long>(s.total),
                  IsStreamingInitialized() ? 1 : 0);
    // The patch chain, this stream first: a stream without a delta state ends it, a
    // delta state without its base ends it broken. Every line adds to the bounded
    // report, so the walk ends when it is full.
    const PatchBaseResolver baseOf = g_patchBase.load(std::memory_order_acquire);
    // AppendStreamLine is part of the loop condition, so a stream gets its line before its base is
    // looked up. Even an empty name adds a newline, so a chain that loops back on itself also
    // ends.
    for (const IOStream* level = stream; level != nullptr && AppendStreamLine(report, level);)
    {
        if (level->deltaState == nullptr || baseOf == nullptr)
        {
            break;
        }
        level = baseOf(level);
        if (level == nullptr)
        {
            (void)AppendLine(report, "<<Broken Delta File Found>>");
        }
    }
    if (SFileVerifyReportCallback callback = g_report.load(std::memory_order_acquire))
    {
        callback(stream->name != nullptr ? stream->name : "", report);
    }
}

// Runs when the last byte is hashed, or from Close for an empty file. MD5Final spends the context,
// so after this it must be initialised again before more bytes are fed.
bool Finish(ChecksumState& s, IOStream* stream, bool wholeInOneCall)
{
    u8 digest[16];
    Halvorne::Hash::MD5Final(&s.md5, digest);
    if (s.mode != MODE_VERIFY)
    {
        if (s.mode != MODE_CRC)
        {
            std::memcpy(stream->entry.md5, digest, 16);
        }
        if (s.mode != MODE_MD5)
        {
            stream->entry.crc32 = s.crc;
        }
        // A stream without an archive or without an entry index keeps the sums only in its own
        // entry.
        if (stream->archive != nullptr && stream->entryIndex >= 0)
        {
            ArchiveLock lock(stream->archive->handle);
            if (lock)
            {
                (void)SetArchiveFileEntry(lock.Get(), static_cast<u32>(stream->entryIndex), stream->entry);
            }
        }
        return true;
    }
    if (std::memcmp(digest, stream->entry.md5, 16) == 0)
    {
        ClearSignatureFlag(stream);
        return true;
    }
    // Reading again can only rebuild the digest if that one read covers the whole file. When
    // earlier reads fed part of it, their bytes would not come round again, so the mismatch is
    // reported at once.
    if (stream->repaired == 0 && wholeInOneCall)
    {
        // Silent: the caller repairs and reads again, which hashes from the start.
        Halvorne::Hash::MD5Init(&s.md5);
        s.hashed = 0;
        return false;
    }
    SendReport(s, stream, digest);
    ClearSignatureFlag(stream);
    s.mismatchReported = true;
    return false;
}

// Hashes the part of [offset, offset + amount) beyond what is hashed already.
bool HashCovered(ChecksumState& s, IOStream* stream, const u8* bytes, u64 offset, u32 amount)
{
    // A start beyond hashed would leave a hole in the digest, and a range ending at or before it
    // adds nothing; both succeed unhashed. Otherwise only the tail is fed: with hashed at 4096, a
    // range of 2000 bytes at 3000 skips 1096 and hashes 904, moving hashed to 5000.
    if (offset > s.hashed || offset + amount <= s.hashed)
    {
        return true;
    }
    const u64 skip = s.hashed - offset;
    const u32 n = static_cast<u32>(amount - skip);
    Update(s, bytes + skip, n);
    if (s.hashed + n == s.total)
    {
        const bool whole = s.hashed == 0;
        // On failure hashed must not advance: Finish may just have set it to 0 for a fresh start.
        if (!Finish(s, stream, whole))
        {
            return false;
        }
    }
    s.hashed += n;
    return true;
}

bool FillGap(IOLayer* self, ChecksumState& s, IORequest* request)
{
    if (request->offset <= s.hashed)
    {
        return true;
    }
    const u64 gap = request->offset - s.hashed;
    // Both limits must be exceeded to give up. In a file of 100000 bytes a gap of 5000 is filled
    // and one of 12000 is left; in a file of 3000 bytes a gap of 900 is filled although it exceeds
    // a tenth.
    if (gap > kGapPiece && gap > s.total / 10)
    {
        return true; // left: the rest of the file is not verified by this stream
    }
    u8 piece[kGapPiece];
    while (s.hashed < request->offset)
    {
        IORequest read = *request;
        read.op = IO_READ;
        read.buffer = piece;
        read.offset = s.hashed;
        read.amount = static_cast<u32>(std::min<u64>(kGapPiece, request->offset - s.hashed));
        const u64 at = read.offset;
        // A read that succeeds with 0 bytes counts as failure, since hashed would not advance and
        // the loop would not end.
        if (!PassDown(self, &read) || read.amount == 0 || !HashCovered(s, request->stream, piece, at, read.amount))
        {
            return false;
        }
    }
    return true;
}

bool Open(IOLayer* self, IORequest* request)
{
    IOStream* stream = request->stream;
    const BlockEntry* entry = static_cast<const BlockEntry*>(request->entry);
    const u64 total = entry != nullptr ? entry->fileSize : stream->entry.fileSize;
    if (!PassDown(self, request))
    {
        return false;
    }
    ChecksumState* s = new (std::nothrow) ChecksumState();
    if (s == nullptr)
    {
        return false;
    }
    Halvorne::Hash::MD5Init(&s->md5);
    s->total = total;
    const u32 keeps = stream->archive != nullptr ? stream->archive->checksumFlags : 0;
    // Verification takes precedence over the archive's kept sums. If no branch applies, the
    // state's default, MODE_MD5, stands.
    if (stream->entry.signatureRegistered != 0 && SFileGetVerifyOnRead() != 0 && !(request->flags & 4))
    {
        s->mode = MODE_VERIFY;
    }
    else if ((keeps & (kKeepsCrc | kKeepsMd5)) == (kKeepsCrc | kKeepsMd5))
    {
        s->mode = MODE_CRC_AND_MD5;
    }
    else if (keeps & kKeepsCrc)
    {
        s->mode = MODE_CRC;
    }
    stream->checksumState = s;
    if (s->mode == MODE_VERIFY && stream->archive != nullptr)
    {
        ArchiveLock lock(stream->archive->handle);
        if (lock)
        {
            Halvorne::u64 low = 0;
            Halvorne::u64 high = 0;
            if (stream->name != nullptr && lock->digests.Lookup(stream->name, &low, &high))
            {
                for (int i = 0; i < 8; ++i)
                {
                    // Each half is unpacked lowest byte first: a low of 0x0102030405060708 puts
                    // 0x08 in md5[0] and 0x01 in md5[7].
                    stream->entry.md5[i] = static_cast<u8>(low >> (8 * i));
                    stream->entry.md5[8 + i] = static_cast<u8>(high >> (8 * i));
                }
            }
            std::vector<ChecksumResumeRecord>& resumes = lock->checksumResumes;
            // Searched from the newest record back, so the latest progress for the entry wins.
            for (auto it = resumes.rbegin(); it != resumes.rend(); ++it)
            {
                if (it->entryIndex == stream->entryIndex)
                {
                    s->hashed = it->hashed;
                    s->md5 = it->md5;
                    s->crc = it->crc;
                    // A reverse iterator's base() lies one element past it, so next(it).base() is
                    // the record itself. It is removed because the stream now owns that progress;
                    // the erase invalidates the iterators, hence the break.
                    resumes.erase(std::next(it).base());
                    break;
                }
            }
        }
    }
    return true;
}

bool Close(IOLayer* self, IORequest* request)
{
    IOStream* stream = request->stream;
    ChecksumState* s = StateOf(stream);
    if (s != nullptr)
    {
        // An empty file gets no write to finish its sums on: they are the empty data's.
        if (s->mode != MODE_VERIFY && s->total == 0 && s->hashed == 0)
        {
            (void)Finish(*s, stream, true);
        }
        // Only real partial progress is parked: at 0 there is nothing to resume, and at total the
        // comparison has been made.
        if (s->mode == MODE_VERIFY && !s->mismatchReported && s->hashed > 0 && s->hashed < s->total &&
            stream->archive != nullptr)
        {
            ArchiveLock lock(stream->archive->handle);
            if (lock)
            {
                try
                {
                    lock->checksumResumes.push_back({stream->entryIndex, s->hashed, s->md5, s->crc});
                }
                catch (const std::bad_alloc&)
                {
                    // The next open verifies from the start instead.
                }
            }
        }
        delete s;
        stream->checksumState = nullptr;
    }
    return PassDown(self, request);
}

bool Read(IOLayer* self, IORequest* request)
{
    // Saved before passing down, so hashing uses the offset that was asked for. The amount is
    // taken afterwards, as the bytes actually delivered.
    const u64 offset = request->offset;
    if (!PassDown(self, request))
    {
        return false;
    }
    ChecksumState* s = StateOf(request->stream);
    if (s == nullptr)
    {
        return true;
    }
    if (s->mismatchReported)
    {
        // Read again after the report (the read fallback), the end still fails, but the
        // spent digest is neither fed nor reported a second time.
        return offset + request->amount < s->total;
    }
    IORequest gap = *request;
    gap.offset = offset;
    // The gap's reads move the stream's position; the read leaves it after its own bytes.
    const u64 position = request->stream->position;
    // The gap goes first because its bytes precede the read's in the digest. If filling it fails,
    // the whole read fails.
    const bool filled = FillGap(self, *s, &gap);
    request->stream->position = position;
    return filled && HashCovered(*s, request->stream, request->buffer, offset, request->amount);
}

// Gaps are not filled here: a write starting beyond the hashed bytes succeeds but is not counted.
bool Write(IOLayer* self, IORequest* request)
{
    // The Vorna layer writes at the stream's position, whatever the request says.
    const u64 offset = (self->id & IO_LAYER_VORNA) ? request->stream->position : request->offset;
    const u32 amount = request->amount;
    if (!PassDown(self, request))
    {
        return false;
    }
    ChecksumState* s = StateOf(request->stream);
    return s == nullptr || HashCovered(*s, request->stream, request->buffer, offset, amount);
}

bool SetSize(IOLayer* self, IORequest* request)
{
    if (!PassDown(self, request))
    {
        return false;
    }
    // The request's offset field carries the new size, adopted only once the layers below accept
    // it.
    if (ChecksumState* s = StateOf(request->stream))
    {
        s->total = request->offset;
    }
    return true;
}

constexpr IOLayer kChecksumLayer = {
    IO_LAYER_CHECKSUM, nullptr, {Open, Close, Read, Write, nullptr, nullptr, SetSize, nullptr, nullptr, nullptr, nullptr}};
} // namespace

const IOLayer& ChecksumLayer()
{
    return kChecksumLayer;
}

void SetPatchBaseResolver(PatchBaseResolver resolver)
{
    g_patchBase.store(resolver, std::memory_order_release);
}

void SetStreamingInitialized(bool initialized)
{
    g_streaming.store(initialized, std::memory_order_release);
}

bool IsStreamingInitialized()
{
    return g_streaming.load(std::memory_order_acquire);
}
} // namespace System_Vorna

void SFileSetVerifyReportCallback(SFileVerifyReportCallback callback)
{
    System_Vorna::g_report.store(callback, std::memory_order_release);
}
