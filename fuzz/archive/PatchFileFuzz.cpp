// A patch file inside an archive, read through the metadata and delta layers. Two
// archives are built in memory: one holding the base "data.bin", one of higher priority
// holding "data.bin" as a patch file whose stored data (patch information header and
// patch) comes from the input. Reading it whole and in pieces may fail in any way, but
// never out of bounds; when it succeeds, the content must have the MD5 the patch
// promises and both reads must agree. The first byte picks raw input (0) or a patch the
// test-side builder writes from the input's old and new data (1), which must apply.
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/files/SpecialFiles.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/patch/PatchLayers.h"
#include "archive/stream/MemoryLayer.h"
#include "core/base/ErrorChain.h"
#include "core/hash/HashMD5.h"
#include "fuzz/FuzzInput.h"
#include "tests/archive/support/ArchiveBuilder.h"
#include "tests/archive/support/PatchBuilder.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace System_Vorna;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kPatchEntryFlags = 0x80000000u | 0x00100000u;

struct MemoryArchive
{
    Bytes bytes;
    MemoryBuffer buffer{};
    HSFILERecord* file = nullptr;
    ArchiveHandle handle = 0;

    bool Open(const ArchiveTest::FileSpec& spec, const char* name, u32 priority, const Bytes& md5)
    {
        bytes = ArchiveTest::BuildArchive({spec}, {}).bytes;
        buffer = {static_cast<u32>(bytes.size()), bytes.data()};
        file = OpenMemoryStream(&buffer);
        if (file == nullptr || !SFileOpenArchiveFromFile(file, name, priority, 0x800, &handle))
        {
            return false;
        }
        ArchiveLock lock(handle);
        SetEntryMd5(lock.Get(), 0, md5.data());
        return true;
    }

    ~MemoryArchive()
    {
        if (handle != 0)
        {
            FUZZ_CHECK(SFileCloseArchive(handle));
        }
        FreeFileRecord(file);
    }
};

Bytes Md5(const Bytes& data)
{
    Bytes digest(16);
    Halvorne::Hash::MD5(digest.data(), data.data(), static_cast<u32>(data.size()));
    return digest;
}

// The stored data of a patch file for a proper patch.
Bytes Stored(const Bytes& patch)
{
    Bytes stored;
    PatchTest::Append32(stored, 28);
    PatchTest::Append32(stored, 0x80000000u);
    PatchTest::Append32(stored, static_cast<std::uint32_t>(patch.size()));
    const Bytes md5 = Md5(patch);
    stored.insert(stored.end(), md5.begin(), md5.end());
    stored.insert(stored.end(), patch.begin(), patch.end());
    return stored;
}

bool ReadWhole(HSFILERecord* file, Bytes* out)
{
    const u64 size = SFileGetFileSize(file);
    if (size > (1u << 16))
    {
        return false;
    }
    out->assign(size, 0);
    u32 read = 0;
    return SFileReadFile(file, out->data(), static_cast<u32>(size), &read) && read == size;
}

bool ReadPieces(HSFILERecord* file, u32 piece, Bytes* out)
{
    out->clear();
    std::vector<u8> chunk(piece);
    for (int guard = 0; guard < (1 << 16); ++guard)
    {
        u32 read = 0;
        if (!SFileReadFile(file, chunk.data(), piece, &read))
        {
            return false;
        }
        if (read == 0)
        {
            return true;
        }
        out->insert(out->end(), chunk.begin(), chunk.begin() + read);
    }
    return false;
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
    if (size > (1u << 16))
    {
        return 0;
    }
    Halvorne::Fuzz::Input in(data, size);
    const bool model = (in.Byte() & 1) != 0;
    const std::string oldText = in.Text(200);
    const Bytes source(oldText.begin(), oldText.end());
    Bytes target;
    Bytes stored;
    u64 targetSize = 0;
    const u32 piece = in.Below(500) + 1;
    if (model)
    {
        const std::string newText = in.Text(200);
        target.assign(newText.begin(), newText.end());
        if (target.empty() || Md5(source) == Md5(target))
        {
            // A patch that changes nothing cannot be opened; the builder writes a file
            // size of 0 as the stored size, so an empty target is not expressible.
            return 0;
        }
        stored = Stored(PatchTest::BuildChunkedPacked(source, target));
        targetSize = target.size();
    }
    else
    {
        targetSize = in.U32() % (1u << 16);
        const std::string rest = in.Rest();
        stored.assign(rest.begin(), rest.end());
    }

    MemoryArchive base;
    MemoryArchive patch;
    ArchiveTest::FileSpec patchSpec{"data.bin", std::string(stored.begin(), stored.end())};
    patchSpec.flags = kPatchEntryFlags;
    patchSpec.fileSize = targetSize;
    if (!base.Open({"data.bin", oldText}, "fuzz-base", 0, Md5(source)) ||
        !patch.Open(patchSpec, "fuzz-patch", 1, Md5(target)))
    {
        FUZZ_CHECK(!model);
        return 0;
    }
    HSFILERecord* file = nullptr;
    if (SFileOpenFile(patch.handle, "data.bin", 0, &file) != OPEN_ARCHIVE_FILE)
    {
        FUZZ_CHECK(!model);
        return 0;
    }
    Bytes whole;
    const bool readWhole = ReadWhole(file, &whole);
    u8 before[16];
    u8 after[16];
    if (readWhole && !whole.empty())
    {
        // (An empty target is never read through the layers: the read ends before them.)
        FUZZ_CHECK(SFileGetPatchMD5s(file, before, after));
        FUZZ_CHECK(Md5(whole) == Bytes(after, after + 16));
    }
    FUZZ_CHECK(SFileCloseFile(file));
    if (model)
    {
        FUZZ_CHECK(readWhole && whole == target);
    }
    file = nullptr;
    if (SFileOpenFile(patch.handle, "data.bin", 0, &file) == OPEN_ARCHIVE_FILE)
    {
        Bytes pieces;
        if (ReadPieces(file, piece, &pieces) && readWhole)
        {
            FUZZ_CHECK(pieces == whole);
        }
        FUZZ_CHECK(SFileCloseFile(file));
    }
    return 0;
}
