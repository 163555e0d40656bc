// Sector tables, checksums and the sector read path.
#include "archive/vorna/SectorReadHandler.h"

#include "archive/compression/CompressionContainer.h"
#include "archive/errors/VnqErrorHandler.h"
#include "archive/globals/ArchiveErrors.h"
#include "archive/handles/Archive.h"
#include "archive/index/ArchiveHooks.h"
#include "archive/tables/NameHash.h"
#include "core/hash/HashChecksum.h"
#include "core/memory/InlineBuffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace System_Vorna
{
namespace
{
// Reads files stored in sectors: it loads the offset and checksum tables on first use, then
// fetches the stored bytes of a run of sectors and decrypts, checks and unpacks each one. ReadData
// goes through InitializeAndRead until m_tablesReady is set and straight to ReadSectors
// afterwards. ReadSectors sends aligned ranges to ReadAndDecompressData and the rest to
// ReadPartial, which combines that same call with a one-sector cache. Failures are reported, and
// at several points the stream's error handler may accept or repair them, in which case the work
// goes on.
constexpr u32 kCompressionBits = 0x0000FF00u;
constexpr u32 kEncryptionBits = 0x000F0000u;
// This bit lies inside kEncryptionBits, so setting it alone already marks the file as encrypted.
constexpr u32 kKeyByPosition = 0x00020000u;
constexpr u32 kSingleUnit = 0x01000000u;
// Compared for equality with the whole compression byte: flags 0x0200 give 2 and match, while
// 0x0300 give 3 and do not.
constexpr u32 kContainerMethod = 0x02;

// Both slash kinds separate, so "a\b/c.txt" gives "c.txt". A name ending in a separator gives an
// empty string, and the result points into the caller's string.
const char* LastComponent(const char* name)
{
    const char* last = name;
    for (const char* p = name; *p != '\0'; ++p)
    {
        if (*p == '/' || *p == '\\')
        {
            last = p + 1;
        }
    }
    return last;
}

Halvorne::Vorna::VnqErrorHandler* Errors(IOStream* stream)
{
    return Halvorne::Vorna::ErrorHandlerOf(stream);
}

// The ranges are half open, so two that merely touch do not overlap.
bool Overlap(const u8* a, u64 aLength, const u8* b, u64 bLength)
{
    return a < b + bLength && b < a + aLength;
}
} // namespace

SectorReadHandler::SectorReadHandler(IOStream* owner, IOStream* inner, u64 baseOffset)
    : VornaReadHandler(owner, inner, baseOffset)
{
    const BlockEntry& entry = owner->entry;
    m_sectorSize = owner->archive != nullptr ? owner->archive->sectorSize : kDefaultSectorSize;
    m_containerMethod = ((entry.flags & kCompressionBits) >> 8) == kContainerMethod;
    if (entry.flags & kEncryptionBits)
    {
        m_encrypted = true;
        // The key depends on the name without its directories, so a stream opened under a
        // different file name would decrypt to garbage.
        m_fileKey = HashString(LastComponent(owner->name != nullptr ? owner->name : ""), HASH_TYPE_FILE_KEY);
        if (entry.flags & kKeyByPosition)
        {
            // Uses the low 32 bits of position and size, and the addition may wrap. Key 0x10,
            // position 0x20 and size 5 give 0x30 ^ 5 = 0x35.
            m_fileKey = (m_fileKey + static_cast<u32>(entry.filePosition)) ^ static_cast<u32>(entry.fileSize);
        }
    }
    if (entry.flags & kSingleUnit)
    {
        // One sector as long as the file; a unit beyond 32 bits cannot be read.
        const bool fits = entry.fileSize <= 0xFFFFFFFFull && entry.storedSize <= 0xFFFFFFFFull;
        m_sectorCount = 1;
        m_sectorSize = fits ? static_cast<u32>(entry.fileSize) : 0;
        m_sectorTable = {0, fits ? static_cast<u32>(entry.storedSize) : 0, 0};
        // The built-in table is complete, so InitializeTables has nothing to load and m_checksums
        // stays empty for such a file. When the unit did not fit, the sector size of 0 makes
        // ReadSectors refuse any read.
        m_tablesReady.store(true, std::memory_order_release);
    }
}

SectorReadHandler::~SectorReadHandler() = default;

// Formats in two steps because the entry's fields follow the caller's variable arguments. A head
// longer than kErrorTextBytes is cut by vsnprintf, which still terminates it.
void SectorReadHandler::ReportEntry(int code, const char* format, ...) const
{
    char head[kErrorTextBytes];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(head, sizeof head, format, arguments);
    va_end(arguments);
    const BlockEntry& entry = m_owner->entry;
    ReportError(code, "%s entry: %lld %llu %llu %u %d", head, static_cast<long long>(entry.filePosition),
                static_cast<unsigned long long>(entry.storedSize), static_cast<unsigned long long>(entry.fileSize),
                entry.flags, entry.patch);
}

bool SectorReadHandler::TablesReady() const
{
    // Pairs with the release stores of the flag: a thread that sees true also sees the finished
    // tables, without taking the mutex.
    return m_tablesReady.load(std::memory_order_acquire);
}

// Needs a nonzero m_sectorSize and m_sectorCount already set. A file of 10000 bytes in sectors of
// 4096 has three, the last 1808 long; at 8192 bytes the remainder is 0 and the last sector is
// full.
u32 SectorReadHandler::SectorLength(u32 sector) const
{
    const u32 remainder = static_cast<u32>(m_owner->entry.fileSize % m_sectorSize);
    return sector + 1 == m_sectorCount && remainder != 0 ? remainder : m_sectorSize;
}

bool SectorReadHandler::IsLocal(u64 offset, u64 length) const
{
    IOStream* archiveStream = m_owner->archive != nullptr ? m_owner->archive->Stream() : nullptr;
    // Without an archive stream there is nothing to wait for, so the range counts as local.
    if (archiveStream == nullptr)
    {
        return true;
    }
    return IsFileRangeLocal(archiveStream->file, archiveStream->basePosition + m_baseOffset + offset, length) == 1;
}

bool SectorReadHandler::InitializeTables(bool requireLocal)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Checked again under the lock, since another thread may have loaded the tables while this one
    // waited.
    if (TablesReady())
    {
        return true;
    }
    const u64 fileSize = m_owner->entry.fileSize;
    // Rounds up without risking overflow: 8192 bytes in sectors of 4096 give 2, 8193 give 3. Size
    // 0 is split off because fileSize - 1 would wrap.
    const u64 sectors = fileSize == 0 || m_sectorSize == 0 ? 0 : (fileSize - 1) / m_sectorSize + 1;
    if (requireLocal)
    {
        // Covers the n + 2 table words that InitializeSectorTable asks for, plus one word more.
        // With chunks in use, 16 bytes per started chunk directly behind the stored data must be
        // local too: a table of 100 bytes and chunks of 64 need 32.
        const u64 tableBytes = sectors * 4 + 12;
        const i32 chunk = m_owner->archive != nullptr ? m_owner->archive->header.RawChunkSize() : 0;
        if (!IsLocal(0, tableBytes) ||
            (chunk > 0 && !IsLocal(m_owner->entry.storedSize, (tableBytes + chunk - 1) / chunk * 16)))
        {
            return false;
        }
    }
    if (!InitializeSectorTable())
    {
        return false;
    }
    if (!InitializeChecksumTable(requireLocal))
    {
        return false;
    }
    // Must stay the last step, because readers skip the mutex once the flag is set. The failures
    // above return earlier and leave it false.
    m_tablesReady.store(true, std::memory_order_release);
    return true;
}

bool SectorReadHandler::InitializeSectorTable()
{
    const BlockEntry& entry = m_owner->entry;
    if (m_sectorSize == 0 || entry.fileSize == 0)
    {
        m_sectorCount = 0; // nothing to read: no table
        // Two zero words keep t[0] and t[1] readable for the code that follows. An empty file
        // succeeds here; a file with content but no sector size fails.
        m_sectorTable.assign(2, 0);
        return m_sectorSize != 0 || entry.fileSize == 0;
    }
    const u64 sectors = (entry.fileSize - 1) / m_sectorSize + 1;
    // Counts n + 1 offsets and the checksum end word, so 3 sectors take 20 bytes. Whether the last
    // word really exists is only known once t[0] has been read and decrypted.
    const u64 tableBytes = (sectors + 2) * 4;
    IOStream* archiveStream = m_owner->archive != nullptr ? m_owner->archive->Stream() : nullptr;
    const u64 archiveSize = archiveStream != nullptr ? StreamGetSize(archiveStream) : ~0ull;
    // The table lies inside the stored bytes, which lie inside the archive.
    if ((sectors + 1) * 4 > entry.storedSize || tableBytes > archiveSize || tableBytes > 0xFFFFFFFFull)
    {
        ReportEntry(ARCHIVE_ERROR_FILE_IO, "%s - fail to validate %u %u %u", "ValidateSectorTable", 0u,
                    static_cast<u32>(sectors), 0u);
        return false;
    }
    // Set before validation because SectorLength uses it to recognise the last sector.
    m_sectorCount = static_cast<u32>(sectors);
    try
    {
        m_sectorTable.assign(sectors + 2, 0);
    }
    catch (const std::bad_alloc&)
    {
        ReportError(ARCHIVE_ERROR_FILE_IO, "%s - fail to read sector table of size:%u, streaming:%d",
                    "InitializeSectorTable", static_cast<u32>(tableBytes), IsStreamedArchiveFile(m_owner) ? 1 : 0);
        return false;
    }
    u8* table = reinterpret_cast<u8*>(m_sectorTable.data()); // little-endian words, as on this target
    u32 readBytes = static_cast<u32>(tableBytes);
    if (!ReadRaw(table, 0, readBytes))
    {
        // A table without a checksum word may end right at the end of the archive.
        readBytes -= 4;
        if (!ReadRaw(table, 0, readBytes))
        {
            const bool streamed = IsStreamedArchiveFile(m_owner);
            ReportError(ARCHIVE_ERROR_FILE_IO, "%s - fail to read sector table of size:%u, streaming:%d",
                        "InitializeSectorTable", static_cast<u32>(tableBytes), streamed ? 1 : 0);
            Halvorne::Vorna::VnqErrorHandler* errors = Errors(m_owner);
            // Only streamed files get a chance of repair here. A true result is taken to mean that
            // the whole table, including the extra word, has been filled in.
            if (!streamed || errors == nullptr ||
                !errors->HandleInitSectorTableError(m_owner, table, 0, static_cast<u32>(tableBytes)))
            {
                return false;
            }
            readBytes = static_cast<u32>(tableBytes);
        }
    }
    if (m_encrypted)
    {
        // Runs for a table supplied by the error handler as well as for one read from the stream.
        // Only the bytes obtained are decrypted, so a missing last word is not touched.
        DecryptBlock(table, readBytes, m_fileKey - 1);
    }
    if (readBytes < tableBytes)
    {
        // Makes t[n + 1] equal t[n], which InitializeChecksumTable takes as an empty checksum
        // table.
        m_sectorTable[sectors + 1] = m_sectorTable[sectors];
    }
    return ValidateSectorTable();
}

bool SectorReadHandler::ValidateSectorTable()
{
    const BlockEntry& entry = m_owner->entry;
    const u32* t = m_sectorTable.data();
    for (u32 i = 1; i <= m_sectorCount; ++i)
    {
        // Every sector's stored bytes must fit its unpacked length: the in-place unpack
        // reads them into the tail of the caller's buffer.
        if (t[i] <= t[i - 1] || t[i] > entry.storedSize || t[i] - t[i - 1] > SectorLength(i - 1))
        {
            ReportEntry(ARCHIVE_ERROR_FILE_IO, "%s - fail to validate %u %u %u", "ValidateSectorTable", i, t[i],
                        t[i - 1]);
            return false;
        }
    }
    return true;
}

bool SectorReadHandler::InitializeChecksumTable(bool requireLocal)
{
    const u32 n = m_sectorCount;
    const u32* t = m_sectorTable.data();
    m_checksums.clear();
    // For 3 sectors, t[0] = 16 leaves no room for the extra word and t[0] = 20 does. Without that
    // room, the word loaded as t[n + 1] is really the start of the first sector's data, so it must
    // not be used as an offset.
    if (n == 0 || t[0] - (n + 1) * 4 < 4 || t[n] == t[n + 1])
    {
        return true;
    }
    Halvorne::Vorna::VnqErrorHandler* errors = Errors(m_owner);
    const u32 length = t[n + 1] - t[n];
    // The packed bytes are read into the array they unpack to, so they may not exceed its n words.
    // An end below t[n] wraps to a huge length and is normally caught here too.
    if (length > n * 4)
    {
        ReportError(ARCHIVE_ERROR_FILE_IO, "%s - fail to validate checksum %u %u", "InitializeChecksumTable", length,
                    n * 4);
        return errors != nullptr && errors->HandleReadChecksumError(m_owner, nullptr, t[n], length);
    }
    if (requireLocal && !IsLocal(t[n], length))
    {
        return false;
    }
    try
    {
        m_checksums.assign(n, 0);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    u8* words = reinterpret_cast<u8*>(m_checksums.data());
    if (!ReadRaw(words, t[n], length))
    {
        ReportError(ARCHIVE_ERROR_FILE_IO, "%s - fail to read checksum %u %u", "InitializeChecksumTable", t[n], length);
        // An empty vector turns off the check in Transform, so if the error handler answers true
        // the file is read without checksums.
        m_checksums.clear();
        return errors != nullptr && errors->HandleReadChecksumError(m_owner, words, t[n], length);
    }
    u32 unpacked = n * 4;
    // Source and destination are the same buffer. The result must be exactly one word per sector,
    // 12 bytes for 3 sectors, or later lookups by sector would use wrong values.
    if (!System_SComp::Decompress(words, &unpacked, words, length) || unpacked != n * 4)
    {
        ReportError(ARCHIVE_ERROR_FILE_INVALID, "%s - fail to decompress checksum %u", "InitializeChecksumTable",
                    length);
        m_checksums.clear();
        return errors != nullptr && errors->HandleReadChecksumError(m_owner, words, t[n], length);
    }
    return true;
}

// Works on stored in place, in a fixed order: decrypt, check the sum, unpack. The checksum covers
// the decrypted but still packed bytes, so swapping the first two steps would make encrypted files
// fail.
bool SectorReadHandler::Transform(u8* stored, u8* out, u32 storedLength, u32 expectedLength, u32 sector)
{
    if (storedLength > expectedLength)
    {
        return false;
    }
    if (m_encrypted)
    {
        // Decrypts whole words only: of 1001 bytes the last one is left as it is. Adding the
        // sector number to the key lets each sector be decrypted without its predecessors.
        DecryptBlock(stored, storedLength & ~3u, m_fileKey + sector);
    }
    if (!m_checksums.empty() && m_checksums[sector] != 0)
    {
        u32 sum = Halvorne::Hash::Adler32(stored, storedLength, 0);
        if (sum == 0)
        {
            sum = 0xFFFFFFFFu;
        }
        if (sum != m_checksums[sector])
        {
            return false;
        }
    }
    u32 length = expectedLength;
    // Decided before the length comparison, so a container sector goes to Decompress even when its
    // stored and unpacked lengths are equal.
    if (m_containerMethod)
    {
        return System_SComp::Decompress(out, &length, stored, storedLength) && length == expectedLength;
    }
    // Equal lengths mean the sector was stored unpacked. Source and destination may overlap or
    // coincide, hence memmove.
    if (storedLength == expectedLength)
    {
        std::memmove(out, stored, storedLength);
        return true;
    }
    // Imploded: the decoder writes ahead of what it has read, so it needs its own room
    // when the unpacked bytes would reach the stored ones.
    if (!Overlap(out, expectedLength, stored, storedLength))
    {
        return System_SComp::ExplodeDecode(out, &length, stored, storedLength) && length == expectedLength;
    }
    InlineBuffer<16384> scratch;
    if (!scratch.Resize(expectedLength) ||
        !System_SComp::ExplodeDecode(scratch.Data(), &length, stored, storedLength) || length != expectedLength)
    {
        return false;
    }
    // Copied only after the decoder has produced the exact length, so a failed decode on this path
    // leaves out unwritten.
    std::memcpy(out, scratch.Data(), length);
    return true;
}

// Must run forward when stored is the tail of out. No sector's stored length exceeds its unpacked
// length, so the stored bytes still to be processed begin at or after the end of the output
// written so far. Running backward, or letting a longer sector through, would overwrite input
// before it is used.
bool SectorReadHandler::ProcessSectors(u8* stored, u8* out, u32 first, u32 last)
{
    const u32* t = m_sectorTable.data();
    for (u32 i = first; i <= last; ++i)
    {
        const u32 storedLength = t[i + 1] - t[i];
        const u32 expected = SectorLength(i);
        // Stored positions count from t[first], because the buffer begins with the first requested
        // sector and not with the table.
        u8* from = stored + (t[i] - t[first]);
        u8* to = out + static_cast<u64>(i - first) * m_sectorSize;
        if (!Transform(from, to, storedLength, expected, i))
        {
            ReportEntry(ARCHIVE_ERROR_FILE_INVALID, "%s - transform error %u, %u %u", "ProcessSectors", i,
                        storedLength, expected);
            Halvorne::Vorna::VnqErrorHandler* errors = Errors(m_owner);
            // When the error handler answers true, the loop moves on to the next sector and does
            // not transform this one again.
            if (errors == nullptr || !errors->HandleSectorTransformError(static_cast<i32>(i)))
            {
                return false;
            }
        }
    }
    return true;
}

// Expects offset on a sector boundary and amount reaching the end of the last sector touched,
// because whole sectors are written to out. ReadSectors, ReadPartial and UnpackIntoCache arrange
// this.
bool SectorReadHandler::ReadAndDecompressData(u8* out, u64 offset, u32 amount)
{
    const u64 first = offset / m_sectorSize;
    const u64 last = (offset + amount - 1) / m_sectorSize;
    if (amount == 0 || last >= m_sectorCount)
    {
        return false;
    }
    const u32* t = m_sectorTable.data();
    const u32 stored = t[last + 1] - t[first];
    const u64 outLength = static_cast<u64>(m_sectorSize) * (last - first) + SectorLength(static_cast<u32>(last));
    // The single-unit table built by the constructor does not pass through ValidateSectorTable, so
    // this test is what keeps its stored bytes within the output. The second test keeps whole
    // sectors from overrunning the caller's buffer.
    if (stored > outLength || outLength > amount)
    {
        return false;
    }
    // Two sectors of 4096 stored in 1000 and 3000 bytes put the tail at 8192 - 4000 = 4192. The
    // second sector's input then starts at 5192, past the 4096 bytes that the first one writes.
    u8* tail = out + (outLength - stored);
    if (!ReadRaw(tail, t[first], stored))
    {
        ReportEntry(ARCHIVE_ERROR_FILE_IO, "%s - PerformRead error %u %u %u %u", "ReadAndDecompressData",
                    static_cast<u32>(offset), t[first], stored, static_cast<u32>(outLength));
        return false;
    }
    m_first = static_cast<i32>(first);
    m_last = static_cast<i32>(last);
    return ProcessSectors(tail, out, static_cast<u32>(first), static_cast<u32>(last));
}

bool SectorReadHandler::UnpackIntoCache(u32 sector)
{
    if (m_cachedSector == static_cast<i32>(sector))
    {
        return true;
    }
    if (!m_cache)
    {
        m_cache.reset(new (std::nothrow) u8[m_sectorSize]());
        if (!m_cache)
        {
            return false;
        }
    }
    const bool ok =
        ReadAndDecompressData(m_cache.get(), static_cast<u64>(sector) * m_sectorSize, SectorLength(sector));
    // A failed read may have overwritten part of the cache, so the sector it held before is
    // forgotten as well.
    m_cachedSector = ok ? static_cast<i32>(sector) : -1;
    return ok;
}

// Splits the range into a head, whole sectors and a tail. With sectors of 4096 and a file of 10000
// bytes, reading 8000 at 1000 takes 3096 from cached sector 0, unpacks sector 1 straight into the
// buffer and copies 808 from cached sector 2.
bool SectorReadHandler::ReadPartial(u8* buffer, u64 offset, u32 amount)
{
    const u64 fileSize = m_owner->entry.fileSize;
    u64 position = offset;
    u32 remaining = amount;
    u8* out = buffer;
    if (position % m_sectorSize != 0)
    {
        const u32 sector = static_cast<u32>(position / m_sectorSize);
        if (!UnpackIntoCache(sector))
        {
            return false;
        }
        const u32 within = static_cast<u32>(position % m_sectorSize);
        const u32 available = SectorLength(sector) - within;
        const u32 take = remaining < available ? remaining : available;
        std::memcpy(out, m_cache.get() + within, take);
        out += take;
        position += take;
        remaining -= take;
    }
    if (remaining >= m_sectorSize)
    {
        const u64 end = position + remaining;
        // Position is on a boundary here, so the remainder is what spills into a last, partly
        // wanted sector. A short final sector counts as whole only if the range ends exactly at
        // the file's end.
        const u32 whole = end == fileSize || end % m_sectorSize == 0 ? remaining : remaining - remaining % m_sectorSize;
        if (!ReadAndDecompressData(out, position, whole))
        {
            return false;
        }
        out += whole;
        position += whole;
        remaining -= whole;
    }
    if (remaining > 0)
    {
        const u32 sector = static_cast<u32>(position / m_sectorSize);
        if (!UnpackIntoCache(sector))
        {
            return false;
        }
        // Position is on a sector boundary by now, so the copy starts at the beginning of the
        // cache.
        std::memcpy(out, m_cache.get(), remaining);
    }
    return true;
}

bool SectorReadHandler::ReadData(u8* buffer, u64 offset, u32* amount)
{
    return TablesReady() ? ReadSectors(buffer, offset, amount) : InitializeAndRead(buffer, offset, amount);
}

bool SectorReadHandler::ReadSectors(u8* buffer, u64 offset, u32* amount)
{
    const u64 fileSize = m_owner->entry.fileSize;
    // Also guards the divisions below against a sector size of 0. Amount is compared with what is
    // left after offset, so no sum can overflow.
    if (m_sectorSize == 0 || offset > fileSize || *amount > fileSize - offset)
    {
        return false;
    }
    if (*amount == 0)
    {
        return true;
    }
    const u64 end = offset + *amount;
    // A range ending at the file's end counts as aligned: offset 4096 with 5904 bytes of a
    // 10000-byte file needs no cache.
    const bool aligned = offset % m_sectorSize == 0 && (end == fileSize || end % m_sectorSize == 0);
    if (aligned ? ReadAndDecompressData(buffer, offset, *amount) : ReadPartial(buffer, offset, *amount))
    {
        return true;
    }
    if (IsStreamedArchiveFile(m_owner))
    {
        return false; // the caller retries after a repair
    }
    Halvorne::Vorna::VnqErrorHandler* errors = Errors(m_owner);
    // The error handler receives the caller's buffer, and a true answer makes the read a success.
    if (errors != nullptr && errors->HandleNonStreamableFileError(m_owner, buffer, offset, *amount))
    {
        return true;
    }
    ReportError(ARCHIVE_ERROR_INVALID_PARAMETER, "%s - fail to repair non-streamed file offset %lld amount %d",
                "ReadData", static_cast<long long>(offset), static_cast<int>(*amount));
    return false;
}

bool SectorReadHandler::InitializeAndRead(u8* buffer, u64 offset, u32* amount)
{
    // Passing false lets the tables be read even when their bytes are not local yet.
    if (InitializeTables(false) && ReadSectors(buffer, offset, amount))
    {
        return true;
    }
    ReportError(ARCHIVE_ERROR_INVALID_PARAMETER, "%s - fail to repair offset %lld amount %d", "InitializeAndRead",
                static_cast<long long>(offset), static_cast<int>(*amount));
    return false;
}

u32 SectorReadHandler::GetReadableAmount(u32 amount, IOStream* /*stream*/, u64 offset)
{
    return ClampToSize(amount, m_owner->entry.fileSize, offset);
}

bool SectorReadHandler::GetPhysicalAddressSpan(u64* offset, u32* amount, bool requireLocal)
{
    const BlockEntry& entry = m_owner->entry;
    if (*offset >= entry.fileSize)
    {
        *offset = entry.storedSize;
        *amount = 0;
        return true;
    }
    // The whole file maps to all its stored bytes, so this case is answered without loading the
    // tables.
    if (*offset == 0 && *amount >= entry.fileSize)
    {
        *amount = static_cast<u32>(entry.storedSize);
        return true;
    }
    if (!TablesReady() && !InitializeTables(requireLocal))
    {
        ReportError(ARCHIVE_ERROR_INVALID_PARAMETER,
                    "%s - fail to initialize sector table for read offset %lld amount %d", "GetPhysicalAddressSpan",
                    static_cast<long long>(*offset), static_cast<int>(*amount));
        return false;
    }
    const u32* t = m_sectorTable.data();
    // A single unit can only be unpacked as a whole, so any part of it needs all stored bytes.
    if (entry.flags & kSingleUnit)
    {
        *offset = 0;
        *amount = t[1];
        return true;
    }
    if (m_sectorCount == 0)
    {
        *offset = 0;
        *amount = 0;
        return true;
    }
    const u64 first = *offset / m_sectorSize;
    u64 last = (*offset + *amount) / m_sectorSize;
    // A range running past the file's end is cut to the last sector, which keeps t[last + 1] on
    // the end offset of the data.
    if (last > m_sectorCount - 1)
    {
        last = m_sectorCount - 1;
    }
    IORequest request{};
    request.op = IO_GET_PHYSICAL_ADDRESS_SPAN;
    request.stream = m_inner;
    request.flags = requireLocal ? 1 : 0;
    request.offset = t[first];
    request.amount = t[last + 1] - t[first];
    // The inner stream answers for the stored range, and its result replaces the caller's values.
    // On failure both stay as they were passed in.
    if (!IssueRequest(m_inner, &request))
    {
        return false;
    }
    *offset = request.offset;
    *amount = request.amount;
    return true;
}
} // namespace System_Vorna
