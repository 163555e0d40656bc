// Read failures below the Vorna layer: a file-stack layer that fails or shortens the
// reads of chosen byte ranges of the archive file, and spans that must be local.
#include "archive/files/FileOpen.h"
#include "archive/files/FileRead.h"
#include "archive/index/ArchiveHooks.h"
#include "archive/stream/PhysicalAddressSpan.h"
#include "core/file/FileApi.h"
#include "core/file/FileStack.h"
#include "tests/archive/support/ArchiveTesting.h"
#include "tests/archive/support/SectorPacking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace ArchiveTest;

namespace
{
// Sector size of the packed test file; offset 4097 in the span test therefore lies in the second
// sector.
constexpr std::uint32_t kSector = 4096;

// Reads overlapping [g_from, g_to) of any file fail (or come back one byte short).
Halvorne::u64 g_from = 0;
// The end is exclusive, and 0 for both bounds switches the fault off, since no unsigned offset is
// below 0.
Halvorne::u64 g_to = 0;
bool g_short = false;

// Sits in the file stack above the real reads. A request counts as hit when its range and [g_from,
// g_to) share at least one byte: with 100 to 101, a read of 0 to 100 passes and a read of 0 to 101
// is hit. Empty reads pass too.
bool FaultyReadAt(Halvorne::File::StackLayer** holder, Halvorne::File::StackRequest* request)
{
    const Halvorne::u64 end = request->offset + request->count;
    if (request->count > 0 && request->offset < g_to && end > g_from)
    {
        if (!g_short)
        {
            return false;
        }
        // Shortens the request itself and still sends it down, so the layer below can succeed
        // while one byte fewer is read than was asked for.
        request->count -= 1;
    }
    return Halvorne::File::DispatchRequest(&(*holder)->next, request);
}

// Built once by a lambda called on the spot, with the read slot as the only one filled. The
// table's address is also what PushLayer and PopLayer are given, so it has to outlive the time on
// the stack.
const Halvorne::File::StackHandlerTable kFaultyReads = [] {
    Halvorne::File::StackHandlerTable table{};
    table.handlers[Halvorne::File::STACK_OP_READ_AT / 4] = FaultyReadAt;
    return table;
}();

// Holds one archive with the same plain bytes stored twice, as packed sectors in s.bin and as one
// unpacked piece in w.bin, so that both read paths can be failed at known file positions.
class VornaFault : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Four full sectors and a short fifth one of 77 bytes: 4 * 4096 + 77 = 16461, the amount
        // that the expected error texts name. Changing the size means changing those texts.
        m_plain.resize(4 * kSector + 77);
        for (std::size_t i = 0; i < m_plain.size(); ++i)
        {
            m_plain[i] = "fault injection "[i % 16];
        }
        m_stored = SectorFile(m_plain, kSector, PackZlibSector<6>, false, 0, AdlerFromZero);
        FileSpec sectors{"s.bin", m_stored, 0, 0, 0x80000200u};
        // The content handed over is the packed form, so the plain size has to be given
        // separately.
        sectors.fileSize = m_plain.size();
        FileSpec whole{"w.bin", m_plain, 0, 0, 0x80000000u};
        m_archive = OpenBytes(m_dir, "f.vnq", BuildArchive({sectors, whole}, Options{}).bytes, 0);
        ASSERT_NE(m_archive, 0u);
        m_sectorsAt = 44; // after the version-1 header
        // Relies on the builder placing w.bin directly behind s.bin, in the order of the list.
        m_wholeAt = m_sectorsAt + m_stored.size();
    }
    void TearDown() override
    {
        (void)Halvorne::File::PopLayer(Halvorne::File::GetFileStack(), &kFaultyReads);
        // The hook is global, so it is cleared here, or the rule set by one test would reach the
        // next.
        System_Vorna::Hooks::SetRangeLocality(nullptr);
        (void)SFileCloseArchive(m_archive);
    }

    // Opens name, then fails reads of [from, to) of the archive file while reading it all.
    bool ReadWithFault(const char* name, Halvorne::u64 from, Halvorne::u64 to, bool shortRead, int* marker)
    {
        // Opened before the faulty layer is pushed, so that the fault can hit only the read and
        // not the open.
        HSFILERecord* file = nullptr;
        EXPECT_EQ(SFileOpenFile(m_archive, name, 0, &file), OPEN_ARCHIVE_FILE);
        g_from = from;
        g_to = to;
        g_short = shortRead;
        EXPECT_TRUE(Halvorne::File::PushLayer(Halvorne::File::GetFileStack(), &kFaultyReads));
        std::string out(m_plain.size(), '\0');
        *marker = static_cast<int>(Halvorne::Debug::ChainDepth());
        // The comparison runs only after a successful read, and bytes that differ from the plain
        // data count as a failure too.
        const bool ok = System_Vorna::StreamReadAt(file->stream, out.data(), 0, static_cast<Halvorne::u32>(out.size()),
                                                   nullptr) &&
                        out == m_plain;
        // Popped before the file is closed, which keeps the fault to the single read above.
        EXPECT_TRUE(Halvorne::File::PopLayer(Halvorne::File::GetFileStack(), &kFaultyReads));
        SFileCloseFile(file);
        return ok;
    }

    TestSupport::TempDir m_dir;
    ArchiveHandle m_archive = 0;
    std::string m_plain;
    std::string m_stored;
    Halvorne::u64 m_sectorsAt = 0;
    Halvorne::u64 m_wholeAt = 0;
};

TEST_F(VornaFault, FailedOrShortReadsOfStoredBytesFailTheRead)
{
    struct Case
    {
        const char* name;
        const char* file;
        Halvorne::u64 from; // relative to the file's data
        Halvorne::u64 to;
        bool shortRead;
        const char* text; // a record the failure pushes
    };
    // Bytes 0 to 4 of s.bin touch its sector table and byte 100 lies in the sector data, which is
    // why the first two cases expect different texts. The short read must end in the same text as
    // the failed one. Byte 5000 is inside the unpacked data of w.bin.
    const std::vector<Case> cases = {
        {"sector table", "s.bin", 0, 4, false, "InitializeAndRead - fail to repair offset 0 amount 16461"},
        {"sector data", "s.bin", 100, 101, false, "ReadData - fail to repair non-streamed file offset 0 amount 16461"},
        {"short sector data", "s.bin", 100, 101, true,
         "ReadData - fail to repair non-streamed file offset 0 amount 16461"},
        {"whole file", "w.bin", 5000, 5001, false, "vorna_read - fail to repair offset 0 amount 16461"},
    };
    for (const Case& c : cases)
    {
        // The first letter of the file name picks the base that turns a case's range into a
        // position in the archive file: for s.bin, 100 becomes 44 + 100 = 144.
        const Halvorne::u64 base = c.file[0] == 's' ? m_sectorsAt : m_wholeAt;
        int marker = 0;
        EXPECT_FALSE(ReadWithFault(c.file, base + c.from, base + c.to, c.shortRead, &marker)) << c.name;
        EXPECT_TRUE(PushedText(marker, c.text)) << c.name;
        // The same file reads whole again once the fault is gone.
        int later = 0;
        EXPECT_TRUE(ReadWithFault(c.file, 0, 0, false, &later)) << c.name;
    }
}

// Answers 0 for whatever range it is asked about, so no part of the archive counts as local.
int NothingIsLocal(Halvorne::File::File*, Halvorne::u64, Halvorne::u64)
{
    return 0;
}

TEST_F(VornaFault, SpansThatMustBeLocalNeedTheSectorTableLocal)
{
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(m_archive, "s.bin", 0, &file), OPEN_ARCHIVE_FILE);
    System_Vorna::Hooks::SetRangeLocality(NothingIsLocal);
    Halvorne::u64 offset = kSector + 1;
    Halvorne::u32 amount = 10;
    const int marker = static_cast<int>(Halvorne::Debug::ChainDepth());
    // The strict call has to come first, while the sector table has not been read yet; the call
    // without the rule reads it.
    EXPECT_FALSE(SFileGetPhysicalAddressSpan(file, &offset, &amount, true));
    EXPECT_TRUE(PushedText(marker, "GetPhysicalAddressSpan - fail to initialize sector table for read offset 4097 "
                                   "amount 10"));
    // Without the rule the table is read and the span found; the whole file needs no table.
    EXPECT_TRUE(SFileGetPhysicalAddressSpan(file, &offset, &amount, false));
    Halvorne::u64 all = 0;
    Halvorne::u32 allAmount = static_cast<Halvorne::u32>(m_plain.size());
    EXPECT_TRUE(SFileGetPhysicalAddressSpan(file, &all, &allAmount, true));
    // The amount goes in as plain bytes, 16461, and comes back as the number of stored bytes.
    EXPECT_EQ(allAmount, m_stored.size());
    SFileCloseFile(file);
}
} // namespace
