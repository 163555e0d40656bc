// Opens the input as an archive from memory, enumerates every name it lists (name
// order, block order, with deletion markers) and reads every file: whole through
// SFileLoadFile, in pieces through SFileReadFile, and a slice at an offset the input
// chooses. The model: the pieces and the slice equal the same bytes of the whole
// load, the position advances by exactly what was read, reads never report more than
// asked, and the queries of an open file agree with its entry.
#include "archive/enumerate/Enumerator.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/stream/MemoryLayer.h"
#include "core/base/ErrorChain.h"
#include "fuzz/FuzzInput.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace System_Vorna;

// Limits both the whole load and the buffer for the pieces. The size comes from the archive's own
// entry, which can claim far more than the input holds.
constexpr Halvorne::u64 kMaxFile = 1u << 20;

void ReadOne(ArchiveHandle handle, const std::string& name, Halvorne::u32 slice)
{
    HSFILERecord* file = nullptr;
    const int opened = SFileOpenFile(handle, name.c_str(), 0, &file);
    FUZZ_CHECK((opened == OPEN_FAILED) == (file == nullptr));
    void* whole = nullptr;
    Halvorne::u32 size = 0;
    // A load sizes its block by the entry's claim: only small claims are loaded here.
    const bool loaded = file != nullptr && SFileGetFileSize(file) <= kMaxFile &&
                        SFileLoadFile(handle, name.c_str(), &whole, &size, 1, 0);
    // A load that was skipped or failed must leave the pointer null, since it goes to
    // SFileFreeBuffer at the end either way.
    FUZZ_CHECK(loaded || whole == nullptr);
    if (file != nullptr)
    {
        const Halvorne::u64 fileSize = SFileGetFileSize(file);
        if (loaded)
        {
            FUZZ_CHECK(fileSize == size);
            // Index size is one past the contents, so the block must hold at least size + 1 bytes
            // and end in a zero. An empty file therefore still needs a block.
            FUZZ_CHECK(static_cast<const char*>(whole)[size] == 0);
        }
        if (fileSize <= kMaxFile)
        {
            // The extra byte keeps the vector non-empty for a file of size 0, so the comparison
            // below has a valid pointer.
            std::vector<char> pieces(fileSize + 1);
            Halvorne::u64 at = 0;
            bool ok = true;
            while (ok && at < fileSize)
            {
                // A file of 2000 bytes is read as 777, 777 and 446. The odd step makes pieces
                // start and end inside larger power-of-two blocks rather than on their edges.
                const Halvorne::u32 step = static_cast<Halvorne::u32>(std::min<Halvorne::u64>(fileSize - at, 777));
                Halvorne::u32 read = 0;
                ok = SFileReadFile(file, pieces.data() + at, step, &read);
                FUZZ_CHECK(read <= step);
                at += read;
                FUZZ_CHECK(SFileGetFilePosition(file) == at);
                // A short read ends the loop even if it reports success; otherwise a read of 0
                // bytes would repeat forever.
                ok = ok && read == step;
            }
            if (ok && loaded)
            {
                FUZZ_CHECK(std::memcmp(pieces.data(), whole, size) == 0);
            }
            if (loaded && fileSize > 0)
            {
                // The size is above 0 here, so the remainder is defined and at least one byte is
                // left to read. With slice 5000 and size 1200 the offset is 200 and the amount
                // min(1000, 300) = 300.
                const Halvorne::u64 offset = slice % fileSize;
                const Halvorne::u32 amount = static_cast<Halvorne::u32>(std::min<Halvorne::u64>(fileSize - offset, 300));
                FUZZ_CHECK(SFileSetFilePointer(file, static_cast<Halvorne::i64>(offset), 0) == offset);
                std::vector<char> part(amount);
                Halvorne::u32 read = 0;
                if (SFileReadFile(file, part.data(), amount, &read) && read == amount)
                {
                    FUZZ_CHECK(std::memcmp(part.data(), static_cast<const char*>(whole) + offset, amount) == 0);
                }
            }
        }
        Halvorne::u8 md5[16];
        const bool stored = SFileGetFileMD5(file, md5);
        // Compared whether or not a digest is stored, so SFileGetFileMD5 must fill the array even
        // when it returns false. False then has to mean sixteen zero bytes.
        FUZZ_CHECK(std::memcmp(md5, SFileGetFileMD5Ptr(file), 16) == 0);
        static const Halvorne::u8 kZero[16] = {};
        FUZZ_CHECK(stored == (std::memcmp(md5, kZero, 16) != 0));
        FUZZ_CHECK(std::strcmp(SFileGetFileName(file), name.c_str()) == 0);
        FUZZ_CHECK(SFileGetOwnerArchive(file) == handle);
        SFileCloseFile(file);
    }
    SFileFreeBuffer(whole);
}

// Collects file names into a set, which drops duplicates. If the enumerator does not open, the set
// just stays empty.
void Enumerate(ArchiveHandle handle, Halvorne::u32 flags, std::set<std::string>* names)
{
    Halvorne::Vorna::Enumerator* enumerator = nullptr;
    if (!SFileOpenArchiveEnumerator(handle, "", flags, &enumerator))
    {
        return;
    }
    char buffer[1024];
    // Bounds the walk at 4096 answers, counting those that are not files and add no name.
    for (int guard = 0; guard < 4096; ++guard)
    {
        const int code = SFileEnumerateNext(enumerator, buffer, sizeof(buffer));
        FUZZ_CHECK(code >= 0 && code <= 6 && code != 5);
        if (code == ENUMERATE_END || code == ENUMERATE_END_INCOMPLETE || code == ENUMERATE_TOO_LONG)
        {
            break;
        }
        FUZZ_CHECK(std::strlen(buffer) < sizeof(buffer));
        if (code == ENUMERATE_FILE)
        {
            names->insert(buffer);
        }
    }
    SFileCloseEnumerator(enumerator);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // These settings are process-wide, while the function runs once per input, so they are made on
    // the first call only.
    static const bool once = [] {
        SFileDisableRepair(true);
        SFileSetReadFallback(false);
        Halvorne::Debug::SetErrorRecording(false);
        return true;
    }();
    (void)once;
    if (size < 4 || size > (1u << 20))
    {
        return 0;
    }
    Halvorne::u32 slice = 0;
    // The first four bytes serve twice: as the slice offset in ReadOne and, through bit 0x400, as
    // the choice of open flags. They are copied because data need not be aligned.
    std::memcpy(&slice, data, 4);
    std::vector<u8> copy(data + 4, data + size);
    // Points into copy without owning it, so copy and buffer must both stay in place until the
    // stream is freed.
    MemoryBuffer buffer{static_cast<u32>(copy.size()), copy.data()};
    HSFILERecord* file = OpenMemoryStream(&buffer);
    if (file == nullptr)
    {
        return 0;
    }
    ArchiveHandle handle = 0;
    if (SFileOpenArchiveFromFile(file, "fuzz", 0, slice & 0x400 ? 0x400u : 0u, &handle))
    {
        std::set<std::string> names;
        Enumerate(handle, 0xB, &names);
        std::set<std::string> inBlockOrder;
        Enumerate(handle, 0x10 | 0x3, &inBlockOrder);
        // The second case covers a first enumeration that gave nothing, for instance because it
        // did not open, while the second one did.
        FUZZ_CHECK(inBlockOrder.size() <= names.size() || names.empty());
        int read = 0;
        for (const std::string& name : names)
        {
            if (++read > 64)
            {
                break;
            }
            ReadOne(handle, name, slice);
        }
        ReadOne(handle, "(listfile)", slice);
        ReadOne(handle, "(attributes)", slice);
        FUZZ_CHECK(SFileCloseArchive(handle));
    }
    // Runs whether or not the open worked, and after the archive is closed, as the archive reads
    // through this stream.
    FreeFileRecord(file);
    return 0;
}
