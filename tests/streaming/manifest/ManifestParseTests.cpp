// Manifest texts: lines, tags and keys, refused values, versions, nested manifests,
// resolution and the write-back copy.
#include "streaming/manifest/FileManifest.h"

#include "tests/streaming/StreamingTesting.h"
#include "tests/support/TempDir.h"

#include "core/hash/HashMD5.h"
#include "core/text/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::RecordsSince;

namespace
{
// Every test gets its own folder and its own manifest. A text goes in through Parse, or through
// Write and ReadManifest when it has to be a file on disk; the tests then look at the stored items
// through File and the manifest's getters. What the reader complained about is read separately
// through RecordsSince, so a test can tell a quiet success from one that left records.
class ManifestParse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The error records live outside the fixture, so whatever an earlier test pushed would
        // still be there and break the checks that RecordsSince(-1) is empty.
        StreamingTesting::ClearErrors();
        // This has to come before any text is read: an item's local path is the base folder plus
        // the manifest name, and File looks items up by the id of exactly that path.
        m_manifest.SetBaseDirectory(m_dir.Path());
    }

    // The size travels with the pointer, so a text may hold NUL characters and the reader still
    // gets the bytes behind them.
    bool Parse(const std::string& text) { return m_manifest.ReadDirectFileFromBuffer(text.data(), text.size()); }
    std::string Local(const std::string& name) const { return m_dir / name; }
    // Returns null for a name the manifest does not hold, which is why the tests assert on the
    // pointer before they read through it. The id is made from the full local path, not from the
    // name written in the manifest.
    const Manifests::FileItem* File(const std::string& name) const
    {
        return m_manifest.GetFile(FileManifest::FileId(Local(name).c_str()));
    }
    // Returns the full path so that a call can be nested in ReadManifest(Write(...).c_str()); the
    // temporary string lives until that whole expression ends.
    std::string Write(const std::string& name, const std::string& text) const
    {
        TestSupport::WriteFile(m_dir / name, text);
        return m_dir / name;
    }

    // Declared before the manifest, so the folder is created first and removed last, after the
    // manifest is gone.
    TestSupport::TempDir m_dir;
    FileManifest m_manifest;
};

// Holds one item of every kind the tests read back. Server alpha names the timeslot night well
// before that timeslot appears, beta leaves maxretry out to show the default, and empty.txt has
// size 0, which the write-back test expects to be dropped.
const char* const kFullManifest = "version=2\r\n"
                                  "transport=blocks\r\n"
                                  "\tmd5size=64\r\n"
                                  "\tsplitsize=1024\r\n"
                                  "server=alpha\r\n"
                                  "\tlocation=http://127.0.0.1:1/a/\r\n"
                                  "\ttimeslotid=night\r\n"
                                  "\tmaxretry=3\r\n"
                                  "\tcandeactivate=1\r\n"
                                  "server=beta\r\n"
                                  "\tlocation=http://127.0.0.1:2/b/\r\n"
                                  "timeslot=night\r\n"
                                  "\tstarttime=22:00\r\n"
                                  "\tendtime=2:00\r\n"
                                  "\tusage=0\r\n"
                                  "serverpath=pkg\r\n"
                                  "\tpath=packages/v1/\r\n"
                                  "parameter=channel\r\n"
                                  "\tvalue=beta\r\n"
                                  "file=Agent/Agent.vnq\r\n"
                                  "\tname=Agent.vnq\r\n"
                                  "\tsize=150000\r\n"
                                  "\tpath=pkg\r\n"
                                  "\ttransportitem=blocks\r\n"
                                  "\tflags=3\r\n"
                                  "\tfileversion=7\r\n"
                                  "\tpriority=2\r\n"
                                  "\tvalidserver=beta\r\n"
                                  "\ttag=mac\r\n"
                                  "\ttag=x64\r\n"
                                  "file=empty.txt\r\n"
                                  "\tname=empty.txt\r\n"
                                  "\tsize=0\r\n";

TEST_F(ManifestParse, ReadsEveryItemAndResolvesItsReferences)
{
    // Reading and resolving are two steps because an item may name another that comes later in the
    // text, as alpha does with night. The remote path and the transport pointer checked below
    // depend on the second step.
    ASSERT_TRUE(Parse(kFullManifest));
    ASSERT_TRUE(m_manifest.Resolve());
    EXPECT_TRUE(RecordsSince(-1).empty());
    EXPECT_EQ(m_manifest.Version(), 2);

    const Manifests::FileItem* agent = File("Agent/Agent.vnq");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->name, "Agent/Agent.vnq");
    EXPECT_EQ(agent->remoteName, "Agent.vnq");
    EXPECT_EQ(agent->remotePathName, "pkg");
    EXPECT_EQ(agent->remotePath, "packages/v1/");
    EXPECT_EQ(agent->localPath, Local("Agent/Agent.vnq"));
    EXPECT_EQ(agent->size, 150000);
    EXPECT_EQ(agent->flags, 3);
    EXPECT_EQ(agent->GetFileVersion(), 7);
    EXPECT_EQ(agent->priority, 2);
    EXPECT_EQ(agent->validServers, std::vector<std::string>{"beta"});
    EXPECT_EQ(agent->tags, (std::vector<std::string>{"mac", "x64"}));
    ASSERT_NE(agent->transport, nullptr);
    EXPECT_EQ(agent->transport->format.md5size, 64);
    EXPECT_EQ(agent->transport->format.splitsize, 1024);

    // at() throws when the name is missing, so a lost server fails the test here instead of being
    // added as an empty entry.
    const Manifests::ServerItem& alpha = m_manifest.ServerItems().at("alpha");
    EXPECT_EQ(alpha.location, "http://127.0.0.1:1/a/");
    EXPECT_EQ(alpha.maxretry, 3);
    EXPECT_EQ(alpha.candeactivate, 1);
    EXPECT_EQ(m_manifest.ServerItems().at("beta").maxretry, 5) << "the default";
    EXPECT_EQ(m_manifest.GetParameter("channel"), "beta");
    EXPECT_EQ(m_manifest.GetParameter("missing"), "");
    {
        // The guard covers only this block, so the list is released again before the manifest is
        // asked for a URL.
        URL::ServerListLock guard(m_manifest.Servers());
        ASSERT_EQ(m_manifest.Servers()->Servers().size(), 2u);
    }
    // The file's URL: the only valid server, its server path and its remote name.
    EXPECT_EQ(m_manifest.GetFileURL(FileManifest::FileId(agent->localPath.c_str())),
              "http://127.0.0.1:2/b/packages/v1/Agent.vnq");
    // The one use is the GetFileURL call just above; asking for a URL counts as using the chosen
    // server, so another call before this line would change both this number and the statistics.
    EXPECT_EQ(m_manifest.UseCount("beta"), 1);
    // The search for a comma starts at position 2, and the text before the comma it finds is left
    // out of the comparison. What remains must be beta's entry alone: alpha was never chosen and
    // does not appear.
    EXPECT_EQ(m_manifest.GetStatisticsText().substr(m_manifest.GetStatisticsText().find(',', 2)), ",beta,1,1");
}

TEST_F(ManifestParse, LinesTagsAndValuesFollowTheTextRules)
{
    // A key with two equals signs keeps the text after the last; blanks around keys and
    // values go; tags ignore case; runs of CR and LF end a line; a NUL ends the text.
    const std::string text = std::string("FILE = one.bin\n\n\r\n"
                                         "  Name = a=b=remote.bin \t\n"
                                         "\tSIZE =  100\r"
                                         "file=two.bin\n"
                                         "size=5\n"
                                         "\0file=three.bin\nsize=9\n",
                                         96);
    // The string was built with an explicit length because a plain literal would stop at the NUL.
    // The bytes behind it therefore really reach the reader, and the missing three.bin shows that
    // the reader stopped, not the test's string.
    ASSERT_TRUE(Parse(text));
    ASSERT_NE(File("one.bin"), nullptr);
    EXPECT_EQ(File("one.bin")->remoteName, "remote.bin");
    // The line is "SIZE =  100" ended by a lone CR. Were CR not a line end of its own, the file
    // line behind it would be swallowed and two.bin would not exist.
    EXPECT_EQ(File("one.bin")->size, 100);
    ASSERT_NE(File("two.bin"), nullptr);
    EXPECT_EQ(File("two.bin")->size, 5);
    EXPECT_EQ(File("three.bin"), nullptr) << "after the NUL";
    EXPECT_TRUE(RecordsSince(-1).empty());
    // Numbers keep the prefix rule: leading digits, 0 when there are none.
    ASSERT_TRUE(Parse("file=four.bin\nsize=12abc\nflags=x\npriority=-3\n"));
    // "12abc" gives 12 and "x" gives 0 without failing the text. A negative number is fine for a
    // priority, while a negative size is refused, as the failing texts below show.
    EXPECT_EQ(File("four.bin")->size, 12);
    EXPECT_EQ(File("four.bin")->flags, 0);
    EXPECT_EQ(File("four.bin")->priority, -3);
    // Names are case-sensitive: two files.
    ASSERT_TRUE(Parse("file=Case.bin\nsize=1\nfile=case.bin\nsize=2\n"));
    EXPECT_EQ(File("Case.bin")->size, 1);
    // Three calls to Parse were made on this one manifest, and their digests add up instead of
    // replacing one another.
    EXPECT_EQ(File("case.bin")->size, 2);
    // Every text parsed is one digest.
    EXPECT_EQ(m_manifest.Digests().size(), 3u);
}

TEST_F(ManifestParse, UnknownKeysEndTheirItemAndEachPushesARecord)
{
    // The text is still accepted. bogus=1 closes a.bin, so name and flags find no open item and
    // are refused as well: three records for three lines. file=b.bin then opens a new item and its
    // size is taken normally.
    ASSERT_TRUE(Parse("file=a.bin\nsize=10\nbogus=1\nname=late.bin\nflags=4\nfile=b.bin\nsize=3\n"));
    EXPECT_EQ(RecordsSince(-1), std::vector<std::string>(3, "20/0/ManifestInfo::ReadDirectFileFromBuffer - Tag Parsing failed"));
    EXPECT_EQ(File("a.bin")->remoteName, "") << "keys after the unknown one no longer reach the item";
    EXPECT_EQ(File("a.bin")->flags, 0);
    EXPECT_EQ(File("b.bin")->size, 3);
}

// A text that must be refused, with the newest record it has to leave behind.
struct FailingText
{
    const char* text;
    const char* record; // the last record pushed; empty: none
};

TEST_F(ManifestParse, FailingTextsFailWithTheirRecords)
{
    // The limits are probed from outside: 281474976710657 is 2^48 + 1, 4294967296 is 2^32 and
    // needs a 33rd bit, and the twenty nines do not fit in 64 bits at all. Among the names,
    // a/../../escape.bin goes one folder down and two up, so it ends above the base folder; the
    // same is tried with backslashes, and absolute paths are refused with either separator.
    const FailingText cases[] = {
        {"file=a.bin\nsize 10\n", "20/0/ManifestInfo::ReadDirectFileFromBuffer - GetItemTag failed"},
        {"version=1\nfile=a.bin\n", ""},
        {"file=a.bin\nsize=-1\n", "20/0/ManifestInfo::ReadDirectFileFromBuffer - Invalid value: size=-1"},
        {"file=a.bin\nsize=281474976710657\n",
         "20/0/ManifestInfo::ReadDirectFileFromBuffer - Invalid value: size=281474976710657"},
        {"file=a.bin\nflags=4294967296\n", "20/0/ManifestInfo::ReadDirectFileFromBuffer - Invalid value: flags=4294967296"},
        {"transport=t\nmd5size=99999999999999999999\n",
         "20/0/ManifestInfo::ReadDirectFileFromBuffer - Invalid value: md5size=99999999999999999999"},
        {"timeslot=t\nstarttime=25:00\n", "20/0/ManifestInfo::ReadDirectFileFromBuffer - Invalid value: starttime=25:00"},
        {"timeslot=t\nendtime=3:60\n", "20/0/ManifestInfo::ReadDirectFileFromBuffer - Invalid value: endtime=3:60"},
        {"file=../escape.bin\n", "20/0/ManifestInfo::ReadDirectFileFromBuffer - Invalid file name: ../escape.bin"},
        {"file=a/../../escape.bin\n", "20/0/ManifestInfo::ReadDirectFileFromBuffer - Invalid file name: a/../../escape.bin"},
        {"file=a\\..\\..\\escape.bin\n",
         "20/0/ManifestInfo::ReadDirectFileFromBuffer - Invalid file name: a\\..\\..\\escape.bin"},
        {"file=/etc/passwd\n", "20/0/ManifestInfo::ReadDirectFileFromBuffer - Invalid file name: /etc/passwd"},
        {"file=\\etc\\passwd\n", "20/0/ManifestInfo::ReadDirectFileFromBuffer - Invalid file name: \\etc\\passwd"},
        {"file=\n", "20/0/ManifestInfo::ReadDirectFileFromBuffer - Invalid file name: "},
    };
    for (const FailingText& failing : cases)
    {
        // Records pile up across cases, so without this a silent failure would show the record of
        // the case before it.
        StreamingTesting::ClearErrors();
        // A new manifest for each case keeps items stored before a failure from reaching the next
        // text.
        FileManifest manifest;
        manifest.SetBaseDirectory(m_dir.Path());
        const std::string text = failing.text;
        EXPECT_FALSE(manifest.ReadDirectFileFromBuffer(text.data(), text.size())) << failing.text;
        const std::vector<std::string> records = RecordsSince(-1);
        // An empty expected record means the text fails without saying why, as version=1 does;
        // then no record at all may be there.
        if (*failing.record == '\0')
        {
            EXPECT_TRUE(records.empty()) << failing.text;
        }
        else
        {
            // This must stop the test, because back() on an empty vector is undefined.
            ASSERT_FALSE(records.empty()) << failing.text;
            EXPECT_EQ(records.back(), failing.record);
        }
    }
}

// Gives the MD5 of the bytes as hex text, the form used in the manifest's digest text and in
// manifest file names. The digest is 16 bytes, so 32 digits and the closing NUL need 33
// characters. The check is an EXPECT because ASSERT returns without a value and does not compile
// in a function that returns one.
std::string Hex(const std::string& data)
{
    char hex[33];
    EXPECT_TRUE(String::DigestToHex(Hash::MD5Value(data.data(), static_cast<u32>(data.size())).m_bytes, hex, sizeof hex));
    return hex;
}

TEST_F(ManifestParse, EmptyTextsAreAcceptedAndCounted)
{
    // The count of 12 is the NUL plus the 11 characters of the file line; without it the string
    // would be empty and the test would read the same text twice.
    const std::string nul("\0file=a.bin\n", 12);
    EXPECT_TRUE(Parse(""));
    EXPECT_TRUE(Parse(nul));
    EXPECT_TRUE(m_manifest.Files().empty());
    // The digest covers the whole buffer, also the bytes behind the NUL that the reader ignores,
    // so the two texts have different digests though neither yields an item. They are joined in
    // reading order.
    EXPECT_EQ(m_manifest.GetDigestText(), Hex("") + ";" + Hex(nul));
}

TEST_F(ManifestParse, ResolutionNeedsEveryReferenceAndAFetchableTransport)
{
    struct Case
    {
        const char* text;
        bool resolves;
    };
    // All these texts read without error; only Resolve tells them apart. With md5size=64, a
    // splitsize of 100 ends 36 bytes into a block and is still accepted, while a block size of 0
    // or a negative split is refused. The unknown timeslot shows that a server's reference counts
    // even when no file is listed.
    const Case cases[] = {
        {"file=a.bin\nsize=1\npath=nowhere\n", false},
        {"file=a.bin\nsize=0\npath=nowhere\n", true}, // files of size 0 are not resolved
        {"file=a.bin\nsize=1\ntransportitem=none\n", true}, // version below 2: no transport
        {"version=2\nfile=a.bin\nsize=1\ntransportitem=none\n", false},
        {"server=s\nlocation=http://x/\ntimeslotid=none\n", false},
        // Parts that cut blocks: fetched by the layout formula all the same.
        {"transport=t\nmd5size=64\nsplitsize=100\nfile=a.bin\nsize=1\ntransportitem=t\n", true},
        {"transport=t\nmd5size=0\nsplitsize=0\nfile=a.bin\nsize=1\ntransportitem=t\n", false},
        {"transport=t\nmd5size=64\nsplitsize=-64\nfile=a.bin\nsize=1\ntransportitem=t\n", false},
        {"transport=t\nmd5size=64\nsplitsize=0\nfile=a.bin\nsize=1\ntransportitem=t\n", true}, // one unsplit file
        {"transport=t\nmd5size=64\nsplitsize=128\nfile=a.bin\nsize=1\ntransportitem=t\n", true},
        {"transport=t\nmd5size=64\nsplitsize=100\n", true}, // a transport nobody uses
    };
    for (const Case& c : cases)
    {
        FileManifest manifest;
        manifest.SetBaseDirectory(m_dir.Path());
        const std::string text = c.text;
        // A text that could not be read would make the answer of Resolve meaningless, so the test
        // stops here and names the text.
        ASSERT_TRUE(manifest.ReadDirectFileFromBuffer(text.data(), text.size())) << c.text;
        EXPECT_EQ(manifest.Resolve(), c.resolves) << c.text;
    }
}

TEST_F(ManifestParse, NestedManifestsAreBoundedAndNeverReadTwiceAtOnce)
{
    // Both files lie in the base folder and the outer one names the inner by its bare name, so
    // finding it depends on the base directory set by the fixture.
    Write("inner.txt", "file=inner.bin\nsize=4\n");
    const std::string outer = Write("outer.txt", "manifest=inner.txt\nfile=outer.bin\nsize=8\n");
    ASSERT_TRUE(m_manifest.ReadManifest(outer.c_str())) << "relative sources are taken from the base folder";
    EXPECT_EQ(File("inner.bin")->size, 4);
    EXPECT_EQ(File("outer.bin")->size, 8);
    // One digest for each text read, the inner and the outer.
    EXPECT_EQ(m_manifest.Digests().size(), 2u);

    // A manifest that includes itself.
    StreamingTesting::ClearErrors();
    // The manifest names itself with an extra "/./", so its source differs from the path it was
    // opened with. Comparing the raw strings would miss the loop.
    const std::string loop = Write("loop.txt", "manifest=" + m_dir.Path() + "/./loop.txt\n");
    FileManifest looping;
    looping.SetBaseDirectory(m_dir.Path());
    EXPECT_FALSE(looping.ReadManifest(loop.c_str()));
    const std::vector<std::string> loopRecords = RecordsSince(-1);
    ASSERT_FALSE(loopRecords.empty());
    // The refusal comes first and the enclosing reads fail because of it, so it is the oldest
    // record. It names the file the way the test first gave it, without the extra "/./".
    EXPECT_EQ(loopRecords.front(), "20/0/FileManifest::ReadManifest - Manifest already being read: " + loop);

    // A chain of ten: the ninth is one too deep.
    for (int i = 0; i < 10; ++i)
    {
        // chain0 names chain1 and so on up to chain9, which names chain10.
        Write("chain" + std::to_string(i) + ".txt", "manifest=chain" + std::to_string(i + 1) + ".txt\n");
    }
    // The end of the chain exists and is a valid manifest, so the failure below can only come from
    // the depth and not from a missing file.
    Write("chain10.txt", "file=deep.bin\nsize=1\n");
    StreamingTesting::ClearErrors();
    FileManifest chained;
    chained.SetBaseDirectory(m_dir.Path());
    EXPECT_FALSE(chained.ReadManifest((m_dir / "chain0.txt").c_str()));
    // The refusal itself is the oldest of more records than the chain keeps; the
    // newest says the outermost read failed.
    EXPECT_EQ(RecordsSince(-1).back(), "20/0/Manifests::ReadDirectFile - ReadDirectFileFromBuffer failed");
    // Reading stopped before chain10, so its only file was never stored.
    EXPECT_EQ(chained.GetFile(FileManifest::FileId(Local("deep.bin").c_str())), nullptr);
    // Eight in all still read.
    Write("chain7.txt", "file=deep.bin\nsize=1\n");
    // chain7 now lists a file instead of naming chain8, so chain0 to chain7 make eight nested
    // reads. A new manifest is used so that nothing from the failed read has a part in the result.
    FileManifest seven;
    seven.SetBaseDirectory(m_dir.Path());
    EXPECT_TRUE(seven.ReadManifest((m_dir / "chain0.txt").c_str()));
}

TEST_F(ManifestParse, MissingOrFailingFilesReportTheirRecords)
{
    EXPECT_FALSE(m_manifest.ReadManifest((m_dir / "missing.txt").c_str()));
    // Only the newest record is compared here; whether loading the file pushed others before it
    // does not matter to this test.
    EXPECT_EQ(RecordsSince(-1).back(), "20/0/Manifests::ReadDirectFile - LoadFile failed");
    StreamingTesting::ClearErrors();
    EXPECT_FALSE(m_manifest.ReadManifest(Write("bad.txt", "no equals sign\n").c_str()));
    // Records run from the inside out: the text reader says what was wrong, then the file reader
    // says that its text failed.
    EXPECT_EQ(RecordsSince(-1), (std::vector<std::string>{
                                    "20/0/ManifestInfo::ReadDirectFileFromBuffer - GetItemTag failed",
                                    "20/0/Manifests::ReadDirectFile - ReadDirectFileFromBuffer failed"}));
    StreamingTesting::ClearErrors();
    Write("inner-bad.txt", "file=x\nsize=-5\n");
    EXPECT_FALSE(m_manifest.ReadManifest(Write("outer-bad.txt", "manifest=inner-bad.txt\n").c_str()));
    // One bad value two levels down gives four records: the inner text, the inner file, the
    // manifest tag in the outer text that asked for it, and the outer file.
    EXPECT_EQ(RecordsSince(-1), (std::vector<std::string>{
                                    "20/0/ManifestInfo::ReadDirectFileFromBuffer - Invalid value: size=-5",
                                    "20/0/Manifests::ReadDirectFile - ReadDirectFileFromBuffer failed",
                                    "20/0/ManifestInfo::ReadDirectFileFromBuffer - manifest tag failed",
                                    "20/0/Manifests::ReadDirectFile - ReadDirectFileFromBuffer failed"}));
    // The same manifest has failed three reads by now, and it still accepts the next good one.
    EXPECT_TRUE(m_manifest.ReadManifest(Write("empty.txt", "").c_str())) << "an empty manifest is a manifest";
}

TEST_F(ManifestParse, TheWrittenCopyIsExactAndReadsBackAsTheOriginal)
{
    ASSERT_TRUE(Parse(kFullManifest));
    ASSERT_TRUE(m_manifest.Resolve());
    const std::string copy = m_dir / "copy.txt";
    // Something must already be at the target, so that the exact comparison below also proves that
    // the old content is replaced and not added to.
    TestSupport::WriteFile(copy, "an older copy");
    ASSERT_TRUE(m_manifest.WriteManifestFile(copy.c_str()));
    // The copy is shorter than its source: timeslots and the reference to them, parameters, retry
    // and deactivation settings, valid servers and the file of size 0 are not written. Keys come
    // in the writer's own order, so fileversion stands before flags although the source has it
    // after.
    const std::string expected = "version=2\r\n"
                                 "transport=blocks\r\n\tmd5size=64\r\n\tsplitsize=1024\r\n"
                                 "server=alpha\r\n\tlocation=http://127.0.0.1:1/a/\r\n"
                                 "server=beta\r\n\tlocation=http://127.0.0.1:2/b/\r\n"
                                 "serverpath=pkg\r\n\tpath=packages/v1/\r\n"
                                 "file=Agent/Agent.vnq\r\n\tname=Agent.vnq\r\n\tsize=150000\r\n\tfileversion=7\r\n"
                                 "\tflags=3\r\n\tpath=pkg\r\n\ttransportitem=blocks\r\n\tpriority=2\r\n"
                                 "\ttag=mac\r\n\ttag=x64\r\n";
    EXPECT_EQ(TestSupport::ReadFile(copy), expected);

    // Long values are written whole, and the copy reads back with the same items.
    FileManifest again;
    again.SetBaseDirectory(m_dir.Path());
    const std::string longName(1500, 'n');
    // Set before the read, to show that reading a manifest adds to the server paths already there.
    // The value is 2001 characters long, so a writer with a short line buffer would cut it.
    again.SetServerPath("long", std::string(2000, 'p') + "/");
    ASSERT_TRUE(again.ReadManifest(copy.c_str()));
    ASSERT_TRUE(again.Resolve());
    const Manifests::FileItem* agent = again.GetFile(FileManifest::FileId(Local("Agent/Agent.vnq").c_str()));
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->remotePath, "packages/v1/");
    ASSERT_NE(agent->transport, nullptr);
    EXPECT_EQ(agent->transport->format.splitsize, 1024);
    EXPECT_EQ(again.ServerItems().size(), 2u);
    const std::string copy2 = m_dir / "copy2.txt";
    ASSERT_TRUE(again.WriteManifestFile(copy2.c_str()));
    // No file refers to this server path, yet it is written, and the search includes the closing
    // slash and line end so that a cut value cannot match.
    EXPECT_NE(TestSupport::ReadFile(copy2).find("serverpath=long\r\n\tpath=" + std::string(2000, 'p') + "/\r\n"),
              std::string::npos);
    EXPECT_TRUE(TestSupport::ReadFile(copy2).find("timeslot") == std::string::npos);
    EXPECT_TRUE(TestSupport::ReadFile(copy2).find("parameter") == std::string::npos);
    EXPECT_TRUE(TestSupport::ReadFile(copy2).find("empty.txt") == std::string::npos);
    // A folder that cannot be written leaves nothing behind.
    EXPECT_FALSE(again.WriteManifestFile((m_dir / "no/such/folder/copy.txt").c_str()));
}

TEST_F(ManifestParse, ValidateMD5ChecksTheDigestInTheName)
{
    const std::string data = "file=a\nsize=1\n";
    const std::string hex = Hex(data);
    // The digest in the name may be in either case, so the test needs a second spelling of the
    // same digits.
    std::string lower = hex;
    for (char& c : lower)
    {
        // tolower is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_TRUE(ValidateMD5(("dir/manifest-" + hex).c_str(), data.data(), data.size()));
    EXPECT_TRUE(ValidateMD5(("manifest-" + lower + ".txt").c_str(), data.data(), data.size())) << "after the 32nd digit";
    // Thirty-two zeros have the form of a digest but not the value for this data. A mismatch is
    // told by the result alone, as the empty records in the next check show.
    EXPECT_FALSE(ValidateMD5(("manifest-" + std::string(32, '0')).c_str(), data.data(), data.size()));
    EXPECT_TRUE(RecordsSince(-1).empty());
    const std::string unnamed = "dir-" + hex + "/manifest.txt"; // only the last component counts
    // A name without a digest is accepted, since there is nothing to compare with; the warning
    // below is the only sign that no check took place.
    EXPECT_TRUE(ValidateMD5(unnamed.c_str(), data.data(), data.size()));
    EXPECT_EQ(RecordsSince(-1), std::vector<std::string>{"20/0/ValidateMD5 - Warning, failed to find MD5 from " + unnamed});
}
} // namespace
