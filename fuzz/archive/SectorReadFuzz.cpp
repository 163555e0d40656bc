// Files stored in sectors, read through the Vorna layer from an archive in memory. The
// first byte picks the case:
// - damaged: the rest of the input is the file's stored bytes (sector table, optional
//   checksum table, sectors) under flags, sector size and file size taken from the
//   input; a read of the whole file and a read in pieces must agree (both fail, or
//   both give the same bytes), and a file stored whole reads back as its bytes;
// - sound: the rest is the file's content, laid out in sectors packed by the
//   container with a method taken from the input (and encrypted, checksummed or one
//   unit as the input says); it must read back exactly, whole and in pieces.
#include "archive/compression/CompressionContainer.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileRead.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/stream/MemoryLayer.h"
#include "core/base/ErrorChain.h"
#include "core/hash/HashChecksum.h"
#include "fuzz/FuzzInput.h"
#include "tests/archive/support/ArchiveBuilder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using ArchiveTest::Bytes;
constexpr std::uint32_t kExists = 0x80000000u;
constexpr std::uint32_t kCompressed = 0x200;
constexpr std::uint32_t kImploded = 0x100;
constexpr std::uint32_t kEncrypted = 0x10000;
constexpr std::uint32_t kKeyByPosition = 0x20000;
constexpr std::uint32_t kSingleUnit = 0x01000000u;
constexpr std::uint64_t kFilePosition = 44; // after a version-1 header
// Files of a few sectors reach every path of the sector reader; larger ones only
// repeat them. Each bzip2 sector packed or unpacked costs megabytes of codec state
// (the slowest step under the sanitizers by far), so a bzip2 file has two sectors at
// most, and a piece never reads less than half a sector: every sector is then
// unpacked only a few times.
constexpr std::size_t kMaxSectors = 4;
constexpr std::size_t kMaxBzip2Sectors = 2;
// Reads in pieces stop at about this many calls: small pieces on small files.
constexpr std::size_t kMaxPieces = 64;
constexpr std::uint8_t kBzip2 = 0x10;
constexpr std::size_t kMaxInput = 1u << 14; // the largest seed is 10 KiB

std::uint32_t Adler(const std::uint8_t* data, std::size_t n)
{
    return Halvorne::Hash::Adler32(data, static_cast<Halvorne::u32>(n), 0);
}

struct Read
{
    bool ok = false;
    std::string bytes;
};

// Reads the file whole, or in pieces of the given size (unaligned to the sectors).
Read ReadFile(ArchiveHandle archive, std::size_t size, std::size_t piece)
{
    Read result;
    HSFILERecord* file = nullptr;
    if (SFileOpenFile(archive, "f", 0, &file) != OPEN_ARCHIVE_FILE)
    {
        return result;
    }
    result.bytes.assign(size, '\0');
    std::size_t at = 0;
    result.ok = true;
    while (result.ok && at < size)
    {
        const std::size_t want = std::min(piece, size - at);
        result.ok = System_Vorna::StreamReadAt(file->stream, result.bytes.data() + at, at,
                                               static_cast<Halvorne::u32>(want), nullptr);
        at += want;
    }
    SFileCloseFile(file);
    return result;
}

ArchiveHandle OpenInMemory(Bytes& bytes, HSFILERecord** stream, System_Vorna::MemoryBuffer* buffer)
{
    *buffer = System_Vorna::MemoryBuffer{static_cast<Halvorne::u32>(bytes.size()), bytes.data()};
    *stream = System_Vorna::OpenMemoryStream(buffer);
    ArchiveHandle archive = 0;
    if (*stream == nullptr || !SFileOpenArchiveFromFile(*stream, "fuzz", 0, 0, &archive))
    {
        return 0;
    }
    return archive;
}

void Check(Bytes archiveBytes, std::size_t fileSize, std::size_t piece, const std::string* expected)
{
    System_Vorna::MemoryBuffer buffer{};
    HSFILERecord* stream = nullptr;
    const ArchiveHandle archive = OpenInMemory(archiveBytes, &stream, &buffer);
    FUZZ_CHECK(archive != 0);
    const Read whole = ReadFile(archive, fileSize, fileSize == 0 ? 1 : fileSize);
    const Read pieces = ReadFile(archive, fileSize, piece);
    FUZZ_CHECK(whole.ok == pieces.ok);
    if (whole.ok)
    {
        FUZZ_CHECK(whole.bytes == pieces.bytes);
    }
    if (expected != nullptr)
    {
        FUZZ_CHECK(whole.ok && whole.bytes == *expected);
    }
    FUZZ_CHECK(SFileCloseArchive(archive));
    System_Vorna::FreeFileRecord(stream);
}

void Damaged(Halvorne::Fuzz::Input& input)
{
    static const std::uint32_t kFlagChoices[] = {0,
                                                 kCompressed,
                                                 kImploded,
                                                 kEncrypted,
                                                 kCompressed | kEncrypted,
                                                 kCompressed | kEncrypted | kKeyByPosition,
                                                 kCompressed | kSingleUnit,
                                                 kCompressed | 0x04000000u};
    const std::uint32_t flags = kExists | kFlagChoices[input.Below(8)];
    const std::uint16_t shift = static_cast<std::uint16_t>(input.Below(5));
    const std::size_t fileSize = 1 + input.Below(static_cast<std::uint32_t>(kMaxSectors * (512u << shift)));
    const std::size_t piece = std::max<std::size_t>(1 + input.Below(5000), fileSize / kMaxPieces + 1);
    const std::string stored = input.Rest();
    if (stored.empty())
    {
        return;
    }
    ArchiveTest::FileSpec spec{"f", stored, 0, 0, flags};
    spec.fileSize = flags == kExists ? stored.size() : fileSize;
    ArchiveTest::Options options;
    options.sectorShift = shift;
    const std::string plain = stored;
    Check(ArchiveTest::BuildArchive({spec}, options).bytes, spec.fileSize, piece, flags == kExists ? &plain : nullptr);
}

void Sound(Halvorne::Fuzz::Input& input)
{
    static const std::uint8_t kMethods[] = {0x02, 0x10, 0x12, 0x20, 0x22, 0x30};
    const std::uint8_t method = kMethods[input.Below(sizeof kMethods)];
    const bool encrypted = input.Bool();
    const bool keyByPosition = input.Bool();
    const bool checksums = input.Bool();
    const bool singleUnit = input.Bool();
    const std::uint16_t shift = static_cast<std::uint16_t>(input.Below(5));
    std::size_t piece = 1 + input.Below(3000);
    const bool bzip2 = (method & kBzip2) != 0;
    std::string plain = input.Rest();
    plain.resize(std::min(plain.size(), (bzip2 ? kMaxBzip2Sectors : kMaxSectors) * (512u << shift)));
    piece = std::max(piece, bzip2 ? 256u << shift : plain.size() / kMaxPieces + 1);
    if (plain.empty())
    {
        return;
    }
    auto pack = [method](const Bytes& in) {
        Bytes out(in.size());
        Halvorne::u32 length = static_cast<Halvorne::u32>(in.size());
        bool needsChecksum = false;
        const std::uint8_t pair[2] = {method, 0};
        FUZZ_CHECK(System_SComp::Compress(out.data(), &length, &needsChecksum, in.data(), length, 1, pair));
        out.resize(length);
        return out;
    };
    std::uint32_t flags = kExists | kCompressed;
    std::uint32_t key = 0;
    if (encrypted)
    {
        flags |= kEncrypted | (keyByPosition ? kKeyByPosition : 0);
        key = ArchiveTest::NameHash("f", 3);
        if (keyByPosition)
        {
            key = (key + static_cast<std::uint32_t>(kFilePosition)) ^ static_cast<std::uint32_t>(plain.size());
        }
    }
    std::string stored;
    if (singleUnit)
    {
        flags |= kSingleUnit;
        Bytes unit = pack(Bytes(plain.begin(), plain.end()));
        if (key != 0)
        {
            ArchiveTest::Encrypt(unit.data(), unit.size(), key);
        }
        stored.assign(unit.begin(), unit.end());
    }
    else
    {
        stored = ArchiveTest::SectorFile(plain, 512u << shift, pack, checksums, key, Adler);
    }
    ArchiveTest::FileSpec spec{"f", stored, 0, 0, flags};
    spec.fileSize = plain.size();
    ArchiveTest::Options options;
    options.sectorShift = shift;
    Check(ArchiveTest::BuildArchive({spec}, options).bytes, plain.size(), piece, &plain);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool once = [] {
        SFileDisableRepair(true);
        Halvorne::Debug::SetErrorRecording(false);
        return true;
    }();
    (void)once;
    if (size > kMaxInput)
    {
        return 0;
    }
    Halvorne::Fuzz::Input input(data, size);
    if (input.Bool())
    {
        Sound(input);
    }
    else
    {
        Damaged(input);
    }
    return 0;
}
