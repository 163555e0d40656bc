// Patch chains over real patch files: a base archive and archives of patch files above
// it (each level at a higher priority), every one served by the content peer under a
// manifest and opened through the streaming layer. The locality API follows each patch
// header to its base file: a patched file is local only with its whole chain, is made
// local link by link (waiting, or through a completion callback per link), up to as
// many patches as the archive library applies; broken and longer chains are refused.
// The name-only queries take the first archive of the search order holding the name.
// An asynchronous make-local moves on to each next link from the thread that finished
// the fetch, so these run under ThreadSanitizer too.
#include "streaming/locality/ArchiveLocality.h"
#include "streaming/locality/LocalityHelper.h"

#include "archive/handles/ArchiveTable.h"

#include "tests/archive/support/ArchiveBuilder.h"
#include "tests/archive/support/PatchBuilder.h"
#include "tests/streaming/locality/StreamedArchive.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using namespace StreamingTesting;
using PatchTest::Bytes;

namespace
{
constexpr const char* kPatched = "data.bin";
constexpr const char* kBaseOnly = "base-only.bin";
constexpr const char* kHidden = "hidden.bin"; // in the base, deleted by the patch archives
constexpr u32 kDeletionMarkerFlags = 0x80000000u | 0x02000000u;
// The patched file's block: padding before it keeps it out of the streaming chunks that
// opening the archive reads (its header at the start, its tables at the end).
constexpr u32 kPatchedBlock = 1;
constexpr std::size_t kPadding = 20000;
constexpr u32 kPatchFileFlags = 0x80000000u | 0x00100000u;
constexpr u32 kAttributesVersion = 100;
constexpr u32 kAttributeMd5 = 4;
constexpr u32 kAttributePatch = 8;

// The file's content at level k of the chain.
Bytes Level(int k)
{
    Bytes b(40000 + static_cast<std::size_t>(k) * 37);
    for (std::size_t i = 0; i < b.size(); ++i)
    {
        b[i] = static_cast<u8>(i * 13 + (i >> 7) + (i % 97 == 0 ? k : 0));
    }
    return b;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The stored data of a patch file: the patch information header, then the patch.
Bytes StoredPatch(const Bytes& patch)
{
    Bytes stored;
    PatchTest::Append32(stored, 28);
    PatchTest::Append32(stored, 0x80000000u);
    PatchTest::Append32(stored, static_cast<u32>(patch.size()));
    const Bytes md5 = PatchTest::Md5Of(patch);
    stored.insert(stored.end(), md5.begin(), md5.end());
    stored.insert(stored.end(), patch.begin(), patch.end());
    return stored;
}

struct ChainFile
{
    std::string name;
    Bytes stored;
    Bytes content; // what the file reads as
    bool patch = false;
    u32 flags = 0x80000000u;
};

ChainFile Padding(const char* name, unsigned seed)
{
    const Bytes bytes = PatchTest::FromText(ArchiveFileData(kPadding, seed, false));
    return {name, bytes, bytes};
}

// An archive with chunk MD5s holding the files and an "(attributes)" with the MD5 of
// each file's content and its patch bit.
std::string ChainArchive(const std::vector<ChainFile>& files)
{
    std::vector<ArchiveTest::FileSpec> specs;
    const u32 count = static_cast<u32>(files.size()) + 1;
    Bytes attributes;
    PatchTest::Append32(attributes, kAttributesVersion);
    PatchTest::Append32(attributes, kAttributeMd5 | kAttributePatch);
    Bytes patchBits((count + 6) / 8, 0);
    for (u32 i = 0; i < files.size(); ++i)
    {
        ArchiveTest::FileSpec spec{files[i].name, Text(files[i].stored)};
        spec.flags = files[i].flags;
        if (files[i].patch)
        {
            spec.flags = kPatchFileFlags;
            spec.fileSize = files[i].content.size();
            patchBits[i / 8] |= static_cast<u8>(0x80u >> (i % 8));
        }
        specs.push_back(spec);
        const Bytes md5 = PatchTest::Md5Of(files[i].content);
        attributes.insert(attributes.end(), md5.begin(), md5.end());
    }
    attributes.insert(attributes.end(), 16, 0); // "(attributes)" itself
    attributes.insert(attributes.end(), patchBits.begin(), patchBits.end());
    specs.push_back({"(attributes)", Text(attributes)});
    ArchiveTest::Options options;
    options.version = 3;
    options.rawChunkSize = static_cast<i32>(kArchiveChunk);
    options.chunkDigests = true;
    options.hashCount = 16;
    return Text(ArchiveTest::BuildArchive(specs, options).bytes);
}

std::string ArchiveName(int level) { return level == 0 ? "Base.vnq" : "Patch" + std::to_string(level) + ".vnq"; }

// How a chain is broken.
enum ChainFault
{
    CHAIN_SOUND,
    CHAIN_BASE_MISSING,     // the base archive holds other content under the name
    CHAIN_RETURNS_ITS_BASE, // the top patch's MD5 before and after are the same
};

class StreamedPatchChain : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_GT(Peer().Port(), 0); }

    void TearDown() override { CloseAll(); }

    void CloseAll()
    {
        for (ArchiveHandle handle : m_handles)
        {
            EXPECT_TRUE(SFileCloseArchive(handle));
        }
        m_handles.clear();
    }

    // Publishes the base and `levels` patch archives and starts streaming.
    void Publish(int levels, ChainFault fault = CHAIN_SOUND)
    {
        CloseAll();
        m_content.reset(); // stops the streaming of an earlier chain
        m_content = std::make_unique<StreamedContent>();
        m_sizes.clear();
        const Bytes base = fault == CHAIN_BASE_MISSING ? Level(5) : Level(0);
        m_baseOnly = ArchiveFileData(50000, 7, false);
        AddArchive(0, ChainArchive({Padding("pad.bin", 1),
                                    {kPatched, base, base},
                                    {kBaseOnly, PatchTest::FromText(m_baseOnly), PatchTest::FromText(m_baseOnly)},
                                    Padding(kHidden, 4)}));
        for (int k = 1; k <= levels; ++k)
        {
            const bool same = fault == CHAIN_RETURNS_ITS_BASE && k == levels;
            const Bytes target = same ? Level(k - 1) : Level(k);
            const Bytes patch = PatchTest::BuildChunkedPacked(Level(k - 1), target);
            AddArchive(k, ChainArchive({Padding("pad.bin", 2),
                                        {kPatched, StoredPatch(patch), target, true},
                                        Padding("tail.bin", 3),
                                        {kHidden, {}, {}, false, kDeletionMarkerFlags}}));
        }
        m_content->Publish();
        ASSERT_TRUE(m_content->Start());
    }

    // Opens the archive of level k at priority k.
    ArchiveHandle Open(int level)
    {
        ArchiveHandle handle = 0;
        EXPECT_TRUE(SFileOpenArchive(Local(level).c_str(), static_cast<u32>(level), 0, &handle)) << level;
        if (handle != 0)
        {
            m_handles.push_back(handle);
        }
        return handle;
    }

    std::string Local(int level) const { return m_content->Local(ArchiveName(level)); }

    std::vector<TestSupport::PeerRequest> Requests(int level) const
    {
        return Peer().Requests(m_content->Prefix() + "v1/" + ArchiveName(level) + ".");
    }

    FileLocation Locate(ArchiveHandle archive, const char* name) const
    {
        FileLocation location;
        EXPECT_TRUE(FindArchiveFileLocation(archive, name, nullptr, 0, &location)) << name;
        return location;
    }

    // The storage thread writes what was fetched just after a fetch returns.
    static bool BecomesLocal(ArchiveHandle archive, const char* name)
    {
        return TestSupport::WaitFor([&] { return IsArchiveFileLocal(archive, name) == 1; });
    }
    static bool BlockBecomesLocal(ArchiveHandle archive)
    {
        return TestSupport::WaitFor([&] { return IsArchiveBlockLocal(archive, kPatchedBlock) == 1; });
    }

    std::unique_ptr<StreamedContent> m_content;
    std::vector<ArchiveHandle> m_handles;
    std::vector<u64> m_sizes; // archive file sizes by level
    std::string m_baseOnly;

private:
    void AddArchive(int level, const std::string& bytes)
    {
        m_content->Add(ArchiveName(level), bytes);
        m_sizes.push_back(bytes.size());
    }
};

TEST_F(StreamedPatchChain, APatchedFileIsLocalOnlyWithItsWholeChain)
{
    Publish(2);
    const ArchiveHandle base = Open(0);
    (void)Open(1);
    const ArchiveHandle top = Open(2);
    ASSERT_NE(top, 0u);
    EXPECT_EQ(Locate(top, kPatched).entry.patch, 1) << "the patch bit of \"(attributes)\"";
    EXPECT_EQ(IsArchiveFileLocal(top, kPatched), 0);

    // The base alone: the patches' own bytes are still missing.
    FetchStatus status = FETCH_FAILED;
    ASSERT_TRUE(MakeArchiveFileLocalInArchive(kPatched, Local(0).c_str(), true, &status, nullptr, 0));
    ASSERT_TRUE(BecomesLocal(base, kPatched));
    EXPECT_EQ(IsArchiveFileLocal(top, kPatched), 0);
    EXPECT_FALSE(IsLogicalRangeLocal(top, kPatched, 100, 50)) << "a range of a delta file needs its chain";

    // From the top: each patch header names the file below it. (Each archive's tables
    // are loaded by its first lookup: done here, before counting the requests.)
    std::vector<std::size_t> asked;
    for (int k = 0; k <= 2; ++k)
    {
        (void)Locate(m_handles[static_cast<std::size_t>(k)], kPatched);
        asked.push_back(Requests(k).size());
    }
    status = FETCH_FAILED;
    ASSERT_TRUE(MakeArchiveFileLocal(kPatched, true, &status, nullptr, 0));
    EXPECT_EQ(status, FETCH_LOCAL);
    ASSERT_TRUE(BecomesLocal(top, kPatched));
    EXPECT_EQ(IsArchiveFileLocalByName(kPatched), 1);
    EXPECT_TRUE(IsLogicalRangeLocal(top, kPatched, 100, 50));
    for (int k = 1; k <= 2; ++k)
    {
        SCOPED_TRACE(k);
        const ArchiveHandle link = m_handles[static_cast<std::size_t>(k)];
        EXPECT_EQ(IsArchiveBlockLocal(link, kPatchedBlock), 1);
        EXPECT_GT(Requests(k).size(), asked[static_cast<std::size_t>(k)]) << "its patch was fetched";
        const ArchiveRange span = StoredSpanOf(Locate(link, kPatched));
        ExpectRequestsWithin(Requests(k), asked[static_cast<std::size_t>(k)], span.offset, span.offset + span.amount,
                             m_sizes[static_cast<std::size_t>(k)]);
    }
    EXPECT_EQ(Requests(0).size(), asked[0]) << "the base was local already";
    // Any range of the patched file counts the stored spans of the whole chain.
    u64 chain = 0;
    for (ArchiveHandle link : m_handles)
    {
        chain += StoredSpanOf(Locate(link, kPatched)).amount;
    }
    u64 local = 0;
    u64 total = 0;
    GetLogicalRangeLocalAmount(top, kPatched, 0, Level(2).size(), &local, &total);
    EXPECT_EQ(total, chain);
    EXPECT_EQ(local, total);
    local = total = 0;
    GetLogicalRangeLocalAmount(top, kPatched, 1000, 10, &local, &total);
    EXPECT_EQ(total, chain);

    // Reading the patched file now asks for nothing more.
    std::size_t before = 0;
    for (int k = 0; k <= 2; ++k)
    {
        before += Requests(k).size();
    }
    EXPECT_EQ(LoadArchiveFile(top, kPatched), Text(Level(2)));
    std::size_t after = 0;
    for (int k = 0; k <= 2; ++k)
    {
        after += Requests(k).size();
    }
    EXPECT_EQ(after, before);
}

TEST_F(StreamedPatchChain, AsynchronousMakeLocalFetchesLinkAfterLinkAndCompletesOnce)
{
    Publish(3);
    for (int k = 0; k <= 3; ++k)
    {
        ASSERT_NE(Open(k), 0u);
    }
    const ArchiveHandle top = m_handles.back();
    CountingCallback callback;
    callback.AddRef(); // the holder handed to the operation
    ASSERT_TRUE(MakeArchiveFileLocal(kPatched, false, nullptr, &callback, 0));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return callback.completions.load() > 0; }));
    EXPECT_EQ(callback.completions.load(), 1);
    EXPECT_TRUE(callback.ok.load());
    ASSERT_TRUE(BecomesLocal(top, kPatched));
    for (ArchiveHandle link : m_handles)
    {
        EXPECT_TRUE(BlockBecomesLocal(link)) << "every link, the base too";
    }
    EXPECT_EQ(LoadArchiveFile(top, kPatched), Text(Level(3)));

    // An open delta file is made local through the same chain.
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFileEx(top, kPatched, nullptr, 0, &file, kAnyStoredSize), OPEN_ARCHIVE_FILE);
    EXPECT_TRUE(IsOpenFileDelta(file));
    ASSERT_TRUE(MarkArchiveFileRemote(m_handles[1], kPatched));
    EXPECT_EQ(IsArchiveFileLocal(top, kPatched), 0) << "a link in the middle is missing";
    CountingCallback again;
    again.AddRef();
    ASSERT_TRUE(MakeOpenFileLocal(file, false, nullptr, &again, 0));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return again.completions.load() > 0; }));
    EXPECT_TRUE(again.ok.load());
    EXPECT_TRUE(BecomesLocal(top, kPatched));
    EXPECT_TRUE(SFileCloseFile(file));
}

TEST_F(StreamedPatchChain, ChainsAsDeepAsTheArchiveLibraryAppliesAreFollowedLongerOnesRefused)
{
    const int bound = kMaxDeltaChainDepth;
    Publish(bound + 1);
    for (int k = 0; k <= bound; ++k)
    {
        ASSERT_NE(Open(k), 0u);
    }
    const ArchiveHandle deepest = m_handles.back();
    FetchStatus status = FETCH_FAILED;
    ASSERT_TRUE(MakeArchiveFileRangeLocal(deepest, kPatched, 0, 10, true, &status, nullptr, 0))
        << "a range of a delta file fetches its whole chain";
    ASSERT_TRUE(BecomesLocal(deepest, kPatched)) << bound << " patches on the base";
    EXPECT_EQ(LoadArchiveFile(deepest, kPatched), Text(Level(bound)));

    // One patch more: its own bytes are local, its chain is too long to be followed.
    const ArchiveHandle top = Open(bound + 1);
    ASSERT_NE(top, 0u);
    EXPECT_EQ(IsArchiveFileLocal(top, kPatched), 0);
    ASSERT_TRUE(FetchArchiveBlockRange(top, kPatchedBlock, 0, ~0ull, true));
    ASSERT_TRUE(BlockBecomesLocal(top));
    EXPECT_EQ(IsArchiveFileLocal(top, kPatched), -1);
    EXPECT_FALSE(MakeArchiveFileLocal(kPatched, true, &status, nullptr, 0));
    CountingCallback callback;
    callback.AddRef();
    ASSERT_TRUE(MakeArchiveFileLocal(kPatched, false, nullptr, &callback, 0));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return callback.completions.load() > 0; }));
    EXPECT_EQ(callback.completions.load(), 1);
    EXPECT_FALSE(callback.ok.load());
    EXPECT_EQ(LoadArchiveFile(top, kPatched), "<not loaded>") << "the archive library refuses it as well";
    EXPECT_EQ(IsArchiveFileLocal(deepest, kPatched), 1) << "the chain below is unchanged";
}

TEST_F(StreamedPatchChain, ABrokenChainCannotBeFollowed)
{
    const struct
    {
        ChainFault fault;
        const char* what;
    } cases[] = {
        {CHAIN_BASE_MISSING, "no archive holds the base the patch names"},
        {CHAIN_RETURNS_ITS_BASE, "a patch whose MD5 before and after are the same"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Publish(1, c.fault);
        for (int k = 0; k <= 1; ++k)
        {
            ASSERT_NE(Open(k), 0u);
        }
        const ArchiveHandle top = m_handles.back();
        EXPECT_EQ(IsArchiveFileLocal(top, kPatched), 0) << "its own bytes are missing first";
        ASSERT_TRUE(FetchArchiveBlockRange(top, kPatchedBlock, 0, ~0ull, true));
        ASSERT_TRUE(BlockBecomesLocal(top));
        EXPECT_EQ(IsArchiveFileLocal(top, kPatched), -1);
        FetchStatus status = FETCH_FAILED;
        EXPECT_FALSE(MakeArchiveFileLocal(kPatched, true, &status, nullptr, 0));
        CountingCallback callback;
        callback.AddRef();
        ASSERT_TRUE(MakeArchiveFileLocal(kPatched, false, nullptr, &callback, 0));
        ASSERT_TRUE(TestSupport::WaitFor([&] { return callback.completions.load() > 0; }));
        EXPECT_EQ(callback.completions.load(), 1);
        EXPECT_FALSE(callback.ok.load());
        CloseAll();
    }
}

TEST_F(StreamedPatchChain, NameOnlyFormsTakeTheFirstArchiveOfTheSearchOrderHoldingTheName)
{
    Publish(1);
    const ArchiveHandle base = Open(0);
    const ArchiveHandle top = Open(1);
    ASSERT_NE(top, 0u);

    // Only in the second archive of the search order.
    const ArchiveRange baseOnly = StoredSpanOf(Locate(base, kBaseOnly));
    u64 local = 0;
    u64 total = 0;
    GetArchiveFileLocalAmount(kBaseOnly, &local, &total);
    EXPECT_EQ(total, baseOnly.amount);
    EXPECT_LT(local, total);
    FetchStatus status = FETCH_FAILED;
    ASSERT_TRUE(MakeArchiveFileLocal(kBaseOnly, true, &status, nullptr, 0));
    EXPECT_TRUE(TestSupport::WaitFor([&] {
        local = total = 0;
        GetArchiveFileLocalAmount(kBaseOnly, &local, &total);
        return local == total;
    }));
    EXPECT_EQ(total, baseOnly.amount);
    EXPECT_EQ(LoadArchiveFile(base, kBaseOnly), m_baseOnly);
    ASSERT_TRUE(MarkArchiveFileRemote(kBaseOnly));
    local = total = 0;
    GetArchiveFileLocalAmount(kBaseOnly, &local, &total);
    EXPECT_LT(local, total);
    EXPECT_EQ(IsArchiveFileLocal(base, kBaseOnly), 0);
    EXPECT_EQ(LoadArchiveFile(base, kBaseOnly), m_baseOnly) << "fetched again with the right bytes";

    // In both archives: the patch above the base is the one counted and marked.
    ASSERT_TRUE(MakeArchiveFileLocal(kPatched, true, &status, nullptr, 0));
    ASSERT_TRUE(BecomesLocal(top, kPatched));
    local = total = 0;
    GetArchiveFileLocalAmount(kPatched, &local, &total);
    EXPECT_EQ(total, StoredSpanOf(Locate(top, kPatched)).amount);
    EXPECT_NE(total, StoredSpanOf(Locate(base, kPatched)).amount);
    EXPECT_EQ(local, total);
    ASSERT_TRUE(MarkArchiveFileRemote(kPatched));
    EXPECT_EQ(IsArchiveBlockLocal(top, kPatchedBlock), 0);
    EXPECT_EQ(IsArchiveBlockLocal(base, kPatchedBlock), 1) << "the base's copy stays local";

    // A name no open archive holds: nothing to count, nothing to mark.
    local = total = 0;
    GetArchiveFileLocalAmount("absent.bin", &local, &total);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(local, 0u);
    EXPECT_FALSE(MarkArchiveFileRemote("absent.bin"));
    EXPECT_FALSE(MarkArchiveFileRemote(nullptr));

    // Deleted by the archive above the base: absent for the search, there by handle.
    GetArchiveFileLocalAmount(kHidden, &local, &total);
    EXPECT_EQ(total, 0u);
    EXPECT_FALSE(MarkArchiveFileRemote(kHidden));
    GetArchiveFileLocalAmount(base, kHidden, &local, &total);
    EXPECT_EQ(total, StoredSpanOf(Locate(base, kHidden)).amount);
}
} // namespace
