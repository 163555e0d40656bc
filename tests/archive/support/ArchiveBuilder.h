/*
 * BuildArchive appends file data and tables to one byte vector, notes where each part lands and
 * fills in the header last, when the positions and sizes are known. Tables are composed in plain
 * form, then encrypted in place, and digests are taken over the encrypted bytes. SectorFile,
 * SectoredData, AttributesFile and ListfileOf produce strings meant to serve as FileSpec::data,
 * since BuildArchive stores data as given and packs nothing. The byte writers check no bounds, so
 * a buffer must have its size before it is written. Whoever changes a version-3 header afterwards
 * has to call ResealHeader.
 */
#pragma once
// A test-only archive builder: lays out archives byte by byte from the format's
// description, with its own name hash and cipher over the library's scrambler
// constants (it shares no code with the library's readers or writers). Each archive
// is: header | file data | [HET] | [BET] | hash table | block table | [high-block table].

#include "archive/tables/ScramblerConstants.h"
#include "core/hash/HashLookup.h"
#include "core/hash/HashMD5.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ArchiveTest
{
using Bytes = std::vector<std::uint8_t>;
namespace S = System_Vorna::Scrambler;

// Low byte first; bits above 16 are dropped. The vector must already reach at + 2, as the write
// does not extend it.
inline void Put16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
    {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

inline void Put64(Bytes& b, std::size_t at, std::uint64_t v)
{
    Put32(b, at, static_cast<std::uint32_t>(v));
    Put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

inline std::uint32_t Get32(const Bytes& b, std::size_t at)
{
    // The top byte is widened before the shift, because as a signed int a value of 0x80 or more
    // shifted by 24 would overflow.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The format's name hash as its description gives it.
inline std::uint32_t NameHash(const std::string& name, std::uint32_t type)
{
    std::uint32_t a = S::kFirstSeed;
    std::uint32_t b = S::kSecondSeed;
    for (unsigned char c : name)
    {
        std::uint32_t u = c;
        // Only ASCII letters are folded, to upper case, and both slash forms count as one, so
        // "a/b" and "A\b" get the same hash.
        if (u >= 'a' && u <= 'z')
        {
            u -= 'a' - 'A';
        }
        if (u == '/')
        {
            u = '\\';
        }
        // type picks one of the table's 256-entry pages. BuildArchive uses type 0 for the start
        // slot and types 1 and 2 for the two check values stored in the entry.
        a = S::kTable[type * 256 + u] ^ (a + b);
        // Uses the a just computed, not the previous one, so these two lines can't be swapped.
        b = u + a + b * S::kAccumulatorMultiplier + S::kAccumulatorAddend;
    }
    return a;
}

// Encrypts in place, one little-endian 32-bit word at a time. A tail of 1 to 3 bytes stays plain:
// of 10 bytes the first 8 change and the last 2 do not.
inline void Encrypt(std::uint8_t* p, std::size_t n, std::uint32_t k)
{
    std::uint32_t s = S::kSecondSeed;
    for (std::size_t i = 0; i + 4 <= n; i += 4)
    {
        s += S::kTable[4 * 256 + (k & 0xFF)];
        const std::uint32_t plain = p[i] | (p[i + 1] << 8) | (p[i + 2] << 16) | (static_cast<std::uint32_t>(p[i + 3]) << 24);
        const std::uint32_t stored = plain ^ (k + s);
        for (int j = 0; j < 4; ++j)
        {
            p[i + j] = static_cast<std::uint8_t>(stored >> (8 * j));
        }
        k = (((~k) << S::kKeyShiftLeft) + S::kKeyUpdateAddend) | (k >> S::kKeyShiftRight);
        // The running seed takes in the plain word, which is why it was saved before the bytes
        // were overwritten. Each word therefore depends on all the words before it, and a table
        // has to be encrypted in one pass from its start.
        s = plain + s * S::kAccumulatorMultiplier + S::kAccumulatorAddend;
    }
}

// Folds to lower case, the opposite of NameHash, but treats slashes the same way. The HET and BET
// tables use this hash, the classic hash table uses NameHash.
inline std::uint64_t Jenkins64(const std::string& name)
{
    std::string lower = name;
    for (char& c : lower)
    {
        if (c >= 'A' && c <= 'Z')
        {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c == '/')
        {
            c = '\\';
        }
    }
    // HashLittle2 takes its two seeds through these variables and returns its two results in them.
    // The secondary result becomes the upper half of the hash.
    Halvorne::u32 primary = 2;
    Halvorne::u32 secondary = 1;
    Halvorne::Hash::HashLittle2(lower.data(), lower.size(), &primary, &secondary);
    return (static_cast<std::uint64_t>(secondary) << 32) | primary;
}

// One file as it is to be stored: data holds the stored bytes, already packed or encrypted if
// flags say so. highPosition goes only into the high-block table and does not move the data.
struct FileSpec
{
    std::string name;
    std::string data;
    std::uint16_t locale = 0;
    std::uint8_t platform = 0;
    std::uint32_t flags = 0x80000000u;
    std::uint64_t highPosition = 0; // added to the stored position (bits 32..47)
    std::uint64_t fileSize = 0;     // 0: the stored data's size
};

// Because 0 means "not set", a declared size of 0 can't be given to a file that has stored data.
inline std::uint64_t FileSizeOf(const FileSpec& f)
{
    return f.fileSize != 0 ? f.fileSize : f.data.size();
}

struct Options
{
    std::uint32_t version = 1;
    std::uint32_t headerSize = 0; // 0: the version's size
    // Must be a power of two, since slots are chosen by masking with hashCount - 1, and at least
    // the number of files, or the search for a free slot would not end.
    std::uint32_t hashCount = 16;
    std::uint16_t sectorShift = 3;
    bool hiBlock = false;
    bool hetBet = false;          // version 3 only
    std::int32_t rawChunkSize = 0;
    std::uint32_t gapAfterHash = 0; // bytes between the hash and the block table
    // Has an effect only when rawChunkSize is above 0.
    bool chunkDigests = false;      // each file's data followed by the MD5s of its raw chunks
};

// Positions count from the archive header, so a caller that puts a prefix in front adds its
// length. hetPosition and betPosition stay 0 when those tables are not written.
struct Built
{
    Bytes bytes;
    std::size_t hashPosition = 0;
    std::size_t blockPosition = 0;
    std::size_t hetPosition = 0;
    std::size_t betPosition = 0;
};

// Writes the lowest bit first and only sets bits, so the target must be zero beforehand. Value
// 0b1011 of width 4 at bit 6 sets bits 6 and 7 of the first byte and bit 1 of the next.
inline void SetBits(Bytes& b, std::size_t base, std::uint64_t bit, unsigned width, std::uint64_t value)
{
    for (unsigned i = 0; i < width; ++i)
    {
        if ((value >> i) & 1)
        {
            b[base + (bit + i) / 8] |= static_cast<std::uint8_t>(1u << ((bit + i) % 8));
        }
    }
}

// The number of bits needed to write v: 4 gives 3, and 0 gives 0.
inline unsigned Bits(std::uint64_t v)
{
    unsigned n = 0;
    for (; v != 0; v >>= 1)
    {
        ++n;
    }
    return n;
}

// The stored HET table (prefix, encrypted data) for names with block indices 0..n-1.
inline Bytes HetTable(const std::vector<FileSpec>& files)
{
    const std::uint32_t n = static_cast<std::uint32_t>(files.size());
    // Rounded down but never below n, so each name finds a slot: 3 names get 4 slots, 1 name gets
    // 1.
    const std::uint32_t slots = n * 100 / 75;
    const unsigned indexWidth = Bits(n);
    const std::size_t indexBytes = (static_cast<std::size_t>(slots) * indexWidth + 7) / 8;
    Bytes data(32 + slots + indexBytes, 0);
    Put32(data, 0, static_cast<std::uint32_t>(data.size()));
    Put32(data, 4, n);
    Put32(data, 8, slots);
    Put32(data, 12, 64);
    Put32(data, 16, indexWidth);
    Put32(data, 20, 0);
    Put32(data, 24, indexWidth);
    Put32(data, 28, static_cast<std::uint32_t>(indexBytes));
    // An unused slot's index reads as all ones. That can't be mistaken for a file, because with
    // Bits(n) bits the highest value is at least n, while the indices end at n - 1.
    for (std::size_t i = 32 + slots; i < data.size(); ++i)
    {
        data[i] = 0xFF;
    }
    for (std::uint32_t f = 0; f < n; ++f)
    {
        // The top bit is forced on so that the byte kept in the slot is at least 0x80; 0 is what
        // marks a slot as free in the search below.
        const std::uint64_t h = Jenkins64(files[f].name) | (1ull << 63);
        std::uint64_t slot = h % slots;
        while (data[32 + slot] != 0)
        {
            slot = (slot + 1) % slots;
        }
        data[32 + slot] = static_cast<std::uint8_t>(h >> 56);
        // The index area was filled with ones, so zero bits have to be cleared explicitly, which
        // SetBits does not do.
        for (unsigned i = 0; i < indexWidth; ++i)
        {
            const std::uint64_t bit = slot * indexWidth + i;
            const std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit % 8));
            if ((f >> i) & 1)
            {
                data[32 + slots + bit / 8] |= mask;
            }
            else
            {
                data[32 + slots + bit / 8] &= static_cast<std::uint8_t>(~mask);
            }
        }
    }
    // Only the data is encrypted. The 12-byte prefix added below stays readable and gives the
    // length of what follows.
    Encrypt(data.data(), data.size(), S::kHashTableKey);
    Bytes stored(12, 0);
    Put32(stored, 0, 0x1A544548u);
    Put32(stored, 4, 1);
    Put32(stored, 8, static_cast<std::uint32_t>(data.size()));
    stored.insert(stored.end(), data.begin(), data.end());
    return stored;
}

// The stored BET table with 32-bit position and size fields and an 8-bit flag index.
inline Bytes BetTable(const std::vector<FileSpec>& files, const std::vector<std::uint64_t>& positions)
{
    const std::uint32_t n = static_cast<std::uint32_t>(files.size());
    // Each distinct flags value is stored once and entries refer to it by position. The index
    // field has 8 bits, so at most 256 different values fit.
    std::vector<std::uint32_t> flags;
    for (const FileSpec& f : files)
    {
        bool seen = false;
        for (std::uint32_t x : flags)
        {
            seen = seen || x == f.flags;
        }
        if (!seen)
        {
            flags.push_back(f.flags);
        }
    }
    // 104 bits, exactly 13 bytes, so each entry starts on a byte boundary.
    const unsigned entryWidth = 32 * 3 + 8;
    const std::size_t entryBytes = (static_cast<std::size_t>(n) * entryWidth + 7) / 8;
    const std::size_t hashBytes = (static_cast<std::size_t>(n) * 56 + 7) / 8;
    Bytes data(76 + 4 * flags.size() + entryBytes + hashBytes, 0);
    Put32(data, 0, static_cast<std::uint32_t>(data.size()));
    Put32(data, 4, n);
    Put32(data, 8, 0);
    Put32(data, 12, entryWidth);
    // Bit offsets within an entry of file position, stored size, file size and flag index. The
    // fifth field has width 0 and therefore starts where the entry ends.
    const std::uint32_t positionsOf[5] = {0, 32, 64, 96, 104};
    const std::uint32_t widths[5] = {32, 32, 32, 8, 0};
    for (int i = 0; i < 5; ++i)
    {
        Put32(data, 16 + 4 * i, positionsOf[i]);
        Put32(data, 36 + 4 * i, widths[i]);
    }
    Put32(data, 56, 56);
    Put32(data, 60, 0);
    Put32(data, 64, 56);
    Put32(data, 68, static_cast<std::uint32_t>(hashBytes));
    Put32(data, 72, static_cast<std::uint32_t>(flags.size()));
    for (std::size_t i = 0; i < flags.size(); ++i)
    {
        Put32(data, 76 + 4 * i, flags[i]);
    }
    const std::size_t entries = 76 + 4 * flags.size();
    for (std::uint32_t f = 0; f < n; ++f)
    {
        std::uint32_t flagIndex = 0;
        // Ends without a bounds check because the loop above collected the flags of each file.
        while (flags[flagIndex] != files[f].flags)
        {
            ++flagIndex;
        }
        const std::uint64_t bit = static_cast<std::uint64_t>(f) * entryWidth;
        SetBits(data, entries, bit, 32, positions[f]);
        SetBits(data, entries, bit + 32, 32, files[f].data.size());
        SetBits(data, entries, bit + 64, 32, FileSizeOf(files[f]));
        SetBits(data, entries, bit + 96, 8, flagIndex);
        const std::uint64_t h = Jenkins64(files[f].name) | (1ull << 63);
        // Keeps the lower 56 bits. The upper 8 are the byte HetTable puts in the slot, so the two
        // tables together hold the whole 64-bit hash.
        SetBits(data, entries + entryBytes, static_cast<std::uint64_t>(f) * 56, 56, h & ((1ull << 56) - 1));
    }
    Encrypt(data.data(), data.size(), S::kBlockTableKey);
    Bytes stored(12, 0);
    Put32(stored, 0, 0x1A544542u);
    Put32(stored, 4, 1);
    Put32(stored, 8, static_cast<std::uint32_t>(data.size()));
    stored.insert(stored.end(), data.begin(), data.end());
    return stored;
}

inline void Md5Into(Bytes& b, std::size_t at, const std::uint8_t* data, std::size_t n)
{
    Halvorne::Hash::MD5(b.data() + at, data, static_cast<Halvorne::u32>(n));
}

// An archive starting at its header; positions in it count from its start.
inline Built BuildArchive(const std::vector<FileSpec>& files, const Options& o)
{
    static const std::uint32_t kSizes[4] = {32, 44, 68, 208};
    const std::uint32_t headerSize = o.headerSize != 0 ? o.headerSize : kSizes[o.version > 3 ? 3 : o.version];
    Built built;
    Bytes& b = built.bytes;
    // After the resize exactly headerSize zero bytes remain, and the first file's data starts
    // right behind them.
    b.assign(headerSize < 208 ? 208 : headerSize, 0);
    b.resize(headerSize);
    std::vector<std::uint64_t> positions;
    for (const FileSpec& f : files)
    {
        positions.push_back(b.size());
        b.insert(b.end(), f.data.begin(), f.data.end());
        if (o.chunkDigests && o.rawChunkSize > 0)
        {
            const std::size_t k = static_cast<std::size_t>(o.rawChunkSize);
            for (std::size_t at = 0; at < f.data.size(); at += k)
            {
                // The last chunk may be shorter: 10 bytes in chunks of 4 give digests over 4, 4
                // and 2 bytes, 48 digest bytes in all. They shift the next file's position but are
                // not counted in this file's stored size. An empty file gets none.
                const std::size_t n = f.data.size() - at < k ? f.data.size() - at : k;
                b.resize(b.size() + 16);
                Md5Into(b, b.size() - 16, reinterpret_cast<const std::uint8_t*>(f.data.data()) + at, n);
            }
        }
    }
    // Hash table: each name at its start index, probing on.
    Bytes hash(16 * static_cast<std::size_t>(o.hashCount), 0xFF);
    for (std::size_t f = 0; f < files.size(); ++f)
    {
        std::uint32_t i = NameHash(files[f].name, 0) & (o.hashCount - 1);
        // A block index of all ones marks a free entry. The search reads plain values, so it has
        // to finish before the table is encrypted, and it wraps from the last entry back to 0.
        while (Get32(hash, 16 * i + 12) != 0xFFFFFFFFu)
        {
            i = (i + 1) & (o.hashCount - 1);
        }
        Put32(hash, 16 * i, NameHash(files[f].name, 1));
        Put32(hash, 16 * i + 4, NameHash(files[f].name, 2));
        Put16(hash, 16 * i + 8, files[f].locale);
        hash[16 * i + 10] = files[f].platform;
        hash[16 * i + 11] = 0;
        Put32(hash, 16 * i + 12, static_cast<std::uint32_t>(f));
    }
    Bytes block(16 * files.size(), 0);
    Bytes hi(2 * files.size(), 0);
    for (std::size_t f = 0; f < files.size(); ++f)
    {
        Put32(block, 16 * f, static_cast<std::uint32_t>(positions[f]));
        Put32(block, 16 * f + 4, static_cast<std::uint32_t>(files[f].data.size()));
        Put32(block, 16 * f + 8, static_cast<std::uint32_t>(FileSizeOf(files[f])));
        Put32(block, 16 * f + 12, files[f].flags);
        Put16(hi, 2 * f, static_cast<std::uint32_t>(files[f].highPosition >> 32));
    }
    const bool digests = o.version >= 3 && o.rawChunkSize > 0;
    // Both tables are encrypted before they are appended, and the digests further down cover this
    // encrypted form.
    Encrypt(hash.data(), hash.size(), S::kHashTableKey);
    Encrypt(block.data(), block.size(), S::kBlockTableKey);
    Bytes het;
    Bytes bet;
    if (o.hetBet && !files.empty())
    {
        het = HetTable(files);
        bet = BetTable(files, positions);
        built.hetPosition = b.size();
        b.insert(b.end(), het.begin(), het.end());
        built.betPosition = b.size();
        b.insert(b.end(), bet.begin(), bet.end());
    }
    built.hashPosition = b.size();
    b.insert(b.end(), hash.begin(), hash.end());
    b.insert(b.end(), o.gapAfterHash, 0);
    built.blockPosition = b.size();
    b.insert(b.end(), block.begin(), block.end());
    std::size_t hiPosition = 0;
    if (o.hiBlock)
    {
        hiPosition = b.size();
        b.insert(b.end(), hi.begin(), hi.end());
    }
    const std::uint64_t end = b.size();
    Put32(b, 0, 0x1A514E56u);
    Put32(b, 4, headerSize);
    Put32(b, 8, static_cast<std::uint32_t>(end));
    Put16(b, 12, o.version);
    Put16(b, 14, o.sectorShift);
    Put32(b, 16, static_cast<std::uint32_t>(built.hashPosition));
    Put32(b, 20, static_cast<std::uint32_t>(built.blockPosition));
    Put32(b, 24, o.hashCount);
    Put32(b, 28, static_cast<std::uint32_t>(files.size()));
    // The extra fields depend on the header's size and not on the version, so a test can declare a
    // version with a shorter or longer header than usual.
    if (headerSize >= 44)
    {
        Put64(b, 32, hiPosition);
    }
    if (headerSize >= 68)
    {
        Put64(b, 44, end);
        Put64(b, 52, built.betPosition);
        Put64(b, 60, built.hetPosition);
    }
    if (headerSize >= 208)
    {
        // The gap counts as part of the hash table's size, so hash position plus this size is the
        // block table's position.
        Put64(b, 68, hash.size() + o.gapAfterHash);
        Put64(b, 76, block.size());
        Put64(b, 84, o.hiBlock ? hi.size() : 0);
        Put64(b, 92, het.size());
        Put64(b, 100, bet.size());
        Put32(b, 108, static_cast<std::uint32_t>(o.rawChunkSize));
        // Without digests the five fields stay zero; the header's own digest below is still
        // written.
        if (digests)
        {
            Md5Into(b, 112, block.data(), block.size());
            Md5Into(b, 128, hash.data(), hash.size());
            Md5Into(b, 144, hi.data(), o.hiBlock ? hi.size() : 0);
            Md5Into(b, 160, bet.data(), bet.size());
            Md5Into(b, 176, het.data(), het.size());
        }
        // Has to come last, because it covers the 192 bytes in front of it, including the table
        // digests.
        Md5Into(b, 192, b.data(), 192);
    }
    return built;
}

// Recomputes the MD5 of a version-3 header at the given position.
inline void ResealHeader(Bytes& b, std::size_t at)
{
    // Needed after any change to the first 192 header bytes, or the stored digest no longer
    // matches. The table digests are not recomputed.
    Md5Into(b, at + 192, b.data() + at, 192);
}

// A user-data header with size bytes of user data; the archive follows at distance.
inline Bytes UserDataPrefix(std::uint32_t size, std::uint32_t distance)
{
    // distance must be at least 12 to hold the three header words. The rest is filler, and size is
    // only declared, not laid out.
    Bytes b(distance, 0x55);
    Put32(b, 0, 0x1B514E56u);
    Put32(b, 4, size);
    Put32(b, 8, distance);
    return b;
}

// A file's stored bytes in sectors: the offset table (with a checksum table when asked),
// then each sector packed by pack (which answers the block, or the plain bytes when it
// does not help), encrypted with key + sector index when key is not 0 (the table with
// key - 1). Checksums are Adler-32 from 0 over the stored (encrypted-then-decrypted,
// i.e. plain stored) bytes, a computed 0 written as 0xFFFFFFFF; the checksum table
// itself is stored unpacked.
template <typename Pack>
inline std::string SectorFile(const std::string& plain, std::uint32_t sectorSize, Pack pack, bool checksums,
                              std::uint32_t key, std::uint32_t (*adler)(const std::uint8_t*, std::size_t))
{
    // Rounds up: 10 bytes in sectors of 4 give 9 / 4 + 1 = 3. Empty input is handled apart, since
    // size() - 1 would wrap.
    const std::size_t n = plain.empty() ? 0 : (plain.size() - 1) / sectorSize + 1;
    std::vector<Bytes> sectors;
    for (std::size_t i = 0; i < n; ++i)
    {
        const std::size_t at = i * sectorSize;
        const std::size_t len = plain.size() - at < sectorSize ? plain.size() - at : sectorSize;
        sectors.push_back(pack(Bytes(plain.begin() + static_cast<long>(at), plain.begin() + static_cast<long>(at + len))));
    }
    const std::size_t words = n + 1 + (checksums ? 1 : 0);
    Bytes table(4 * words, 0);
    // Offsets count from the start of the stored file, so the first sector begins where the table
    // ends: 3 sectors with checksums need 5 words, and the first offset is 20.
    std::uint32_t offset = static_cast<std::uint32_t>(table.size());
    Bytes body;
    Bytes sums;
    for (std::size_t i = 0; i < n; ++i)
    {
        Put32(table, 4 * i, offset);
        // Taken before the sector is encrypted just below. adler is called even when checksums is
        // false, so it must always be a valid function.
        std::uint32_t sum = adler(sectors[i].data(), sectors[i].size());
        sums.resize(sums.size() + 4);
        Put32(sums, sums.size() - 4, sum == 0 ? 0xFFFFFFFFu : sum);
        if (key != 0)
        {
            Encrypt(sectors[i].data(), sectors[i].size(), key + static_cast<std::uint32_t>(i));
        }
        body.insert(body.end(), sectors[i].begin(), sectors[i].end());
        offset += static_cast<std::uint32_t>(sectors[i].size());
    }
    // Ends the last sector and, with checksums, also marks where the checksum table starts; the
    // extra word then gives that table's end.
    Put32(table, 4 * n, offset);
    if (checksums)
    {
        Put32(table, 4 * (n + 1), offset + static_cast<std::uint32_t>(sums.size()));
        body.insert(body.end(), sums.begin(), sums.end());
    }
    if (key != 0)
    {
        // Done only after the last offset has been written, since the table is encrypted as a
        // whole.
        Encrypt(table.data(), table.size(), key - 1);
    }
    table.insert(table.end(), body.begin(), body.end());
    return std::string(table.begin(), table.end());
}

inline std::string AsString(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}
} // namespace ArchiveTest

namespace ArchiveTest
{
// One block's columns of "(attributes)".
struct FileAttributes
{
    std::uint32_t crc = 0;
    std::uint64_t time = 0;
    std::uint8_t md5[16] = {};
    bool patch = false;
};

// "(attributes)" as its description gives it: version 100, the flags, then the arrays
// whose flag is set (1 CRC32, 2 file time, 4 MD5, 8 patch bits most significant bit
// first, (d + 6) / 8 bytes for d entries), one element per entry in order.
inline std::string AttributesFile(std::uint32_t flags, const std::vector<FileAttributes>& entries)
{
    const std::size_t d = entries.size();
    Bytes b(8, 0);
    Put32(b, 0, 100);
    Put32(b, 4, flags);
    if (flags & 1)
    {
        for (const FileAttributes& e : entries)
        {
            b.resize(b.size() + 4);
            Put32(b, b.size() - 4, e.crc);
        }
    }
    if (flags & 2)
    {
        for (const FileAttributes& e : entries)
        {
            b.resize(b.size() + 8);
            Put64(b, b.size() - 8, e.time);
        }
    }
    if (flags & 4)
    {
        for (const FileAttributes& e : entries)
        {
            b.insert(b.end(), e.md5, e.md5 + 16);
        }
    }
    if (flags & 8)
    {
        Bytes bits((d + 6) / 8, 0);
        // The last entry gets no bit: 9 entries take one byte and 10 take two. Writing i + 1 < d
        // instead of i < d - 1 keeps an empty list from wrapping round.
        for (std::size_t i = 0; i + 1 < d; ++i)
        {
            if (entries[i].patch)
            {
                bits[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
            }
        }
        b.insert(b.end(), bits.begin(), bits.end());
    }
    return AsString(b);
}

// "(listfile)" text naming the files, one a line ended by CR LF.
inline std::string ListfileOf(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
    {
        text += name + "\r\n";
    }
    return text;
}
} // namespace ArchiveTest

namespace ArchiveTest
{
// The stored bytes of a sectored file: the sector offset table (no checksums) and the
// sectors as given (a sector stored at its full length is stored raw).
inline std::string SectoredData(const std::vector<std::string>& sectors)
{
    const std::size_t n = sectors.size();
    Bytes table(4 * (n + 1), 0);
    // Sectors of 5 and 3 bytes give a 12-byte table holding 12, 17 and 20; the extra word lets the
    // last sector's length be worked out like the others.
    std::uint32_t at = static_cast<std::uint32_t>(table.size());
    for (std::size_t i = 0; i < n; ++i)
    {
        Put32(table, 4 * i, at);
        at += static_cast<std::uint32_t>(sectors[i].size());
    }
    Put32(table, 4 * n, at);
    std::string data = AsString(table);
    for (const std::string& sector : sectors)
    {
        data += sector;
    }
    return data;
}

// BuildArchive (version 1, no high-block table), then the block table rewritten so
// that file f declares fileSizes[f] bytes (0: its stored size) instead of its stored size.
inline Built BuildArchiveWithFileSizes(const std::vector<FileSpec>& files, const std::vector<std::uint64_t>& fileSizes,
                                       const Options& o)
{
    Built built = BuildArchive(files, o);
    Bytes block(16 * files.size(), 0);
    // Positions are worked out again here on the assumption that the files lie back to back behind
    // the header, so chunkDigests must be off. 44 is the header size of version 1.
    std::uint64_t position = o.headerSize != 0 ? o.headerSize : 44;
    for (std::size_t f = 0; f < files.size(); ++f)
    {
        const std::uint64_t size = f < fileSizes.size() && fileSizes[f] != 0 ? fileSizes[f] : files[f].data.size();
        Put32(block, 16 * f, static_cast<std::uint32_t>(position));
        Put32(block, 16 * f + 4, static_cast<std::uint32_t>(files[f].data.size()));
        Put32(block, 16 * f + 8, static_cast<std::uint32_t>(size));
        Put32(block, 16 * f + 12, files[f].flags);
        position += files[f].data.size();
    }
    // The cipher chains through the whole table, so a single size can't be patched in the stored
    // bytes; all entries are rebuilt and encrypted again, then copied over the old table of the
    // same length.
    Encrypt(block.data(), block.size(), S::kBlockTableKey);
    std::copy(block.begin(), block.end(), built.bytes.begin() + static_cast<std::ptrdiff_t>(built.blockPosition));
    return built;
}
} // namespace ArchiveTest
