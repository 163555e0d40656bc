// The extractor over archives written with the library's own writer (and, for hostile
// names the writer would not store, laid out byte by byte): the tree lands byte for
// byte through .temp names, replaced entries go through .trash, verification sees a
// damaged or missing file, names that would leave the destination are refused, and a
// full disk or a failing rename is reported with its error.

#include "bootstrap/extractor/Extractor.h"

#include "bootstrap/errors/BootstrapperException.h"
#include "bootstrap/neighbours/AnalyticsInterface.h"

#include "archive/open/ArchiveOpen.h"
#include "core/file/FileApi.h"
#include "core/file/FileStack.h"
#include "tools/agent-package/PackageBuilder.h"

#include "tests/archive/support/ArchiveBuilder.h"
#include "tests/support/FileTesting.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

namespace
{
using Bootstrapper::BootstrapperException;
using Bootstrapper::Extractor;
using TestSupport::ModeOf;
using TestSupport::ReadFile;
using TestSupport::WriteFile;
namespace File = Halvorne::File;

// What the extractor reports to analytics.
class RecordingAnalytics final : public Bootstrapper::AnalyticsInterface
{
public:
    void SetBootstrapperState(const std::string&) override {}
    void SetClientId(const std::string&) override {}
    void StartSession(bool, const std::string&, const std::string&, const std::string&, bool, bool,
                      const std::string&) override
    {
    }
    void ReportInstall(const std::string&, const std::string&, int, int) override {}
    // Joins code and information into one string such as "53:name", so a test can compare the
    // whole list of errors at once.
    void ReportError(int, int code, const std::string& information) override
    {
        // The lock covers the writes only; tests read the vectors directly, after the extractor
        // call has returned.
        std::lock_guard lock(m_mutex);
        errors.push_back(std::to_string(code) + ":" + information);
    }
    void ReportErrorString(int, const std::string& message, const std::string&) override
    {
        std::lock_guard lock(m_mutex);
        strings.push_back(message);
    }
    std::pair<std::string, std::string> GetGeoIpInfo() override { return {"US", ""}; }

    std::vector<std::string> errors;
    std::vector<std::string> strings;

private:
    std::mutex m_mutex;
};

// Fault injection on the global file stack: a free-space answer of 0, and Move calls
// that do not overwrite failing (the first g_moveFailures of them, or all while it is
// negative).
std::atomic<int> g_moveFailures{0};
// Counts the Move calls that do not overwrite, failed ones included. It is never reset by the
// handler, so a test sets it to 0 before each part it measures.
std::atomic<int> g_moves{0};

bool NoFreeSpace(File::StackLayer**, File::StackRequest* request)
{
    // Returning true without calling the next layer answers the query as a success with 0 bytes
    // free, which differs from a query that fails.
    request->offset = 0;
    return true;
}

bool FailingMove(File::StackLayer** holder, File::StackRequest* request)
{
    if (request->overwrite != 0)
    {
        // Replacing a file (a written file taking its name) is not a move of the walks.
        return File::DispatchRequest(&(*holder)->next, request);
    }
    // Counted before the outcome is decided: two injected failures and one success make 3.
    ++g_moves;
    const int left = g_moveFailures.load();
    if (left != 0)
    {
        // A negative value is not decremented, so the failures go on until the test stores another
        // value; a positive one runs down to 0 and then moves pass through.
        if (left > 0)
        {
            --g_moveFailures;
        }
        return false;
    }
    return File::DispatchRequest(&(*holder)->next, request);
}

// Opens of temporary files (created for writing) fail.
bool FailingTempOpen(File::StackLayer** holder, File::StackRequest* request)
{
    // The null check must come first, since a std::string cannot be built from a null path. Opens
    // that only read, and those of other names, go on to the next layer.
    if (request->path != nullptr && std::string(request->path).find(".temp") != std::string::npos &&
        (request->mode & File::OPEN_WRITE) != 0)
    {
        return false;
    }
    return File::DispatchRequest(&(*holder)->next, request);
}

// Keeps a fault active for one scope by pushing the table on the global file stack and popping it
// at the end. While it lives, file calls made through that stack by other code in the process meet
// the fault too, so tests prepare their archives first. Only the pointer is kept, so the table
// must outlive the object; the ones used here are namespace constants. A copy would pop the same
// table twice, hence no copying.
class FaultLayer
{
public:
    explicit FaultLayer(const File::StackHandlerTable* table) : m_table(table)
    {
        EXPECT_TRUE(File::PushLayer(File::GetFileStack(), m_table));
    }
    ~FaultLayer() { (void)File::PopLayer(File::GetFileStack(), m_table); }
    FaultLayer(const FaultLayer&) = delete;
    FaultLayer& operator=(const FaultLayer&) = delete;

private:
    const File::StackHandlerTable* m_table;
};

const File::StackHandlerTable kFullDisk = []
{
    File::StackHandlerTable table{};
    // Handlers are indexed by the operation value divided by 4. The other slots stay null from the
    // empty initializer.
    table.handlers[File::STACK_OP_GET_FREE_SPACE / 4] = NoFreeSpace;
    return table;
}();

const File::StackHandlerTable kFailingTempOpens = []
{
    File::StackHandlerTable table{};
    table.handlers[File::STACK_OP_OPEN / 4] = FailingTempOpen;
    return table;
}();

const File::StackHandlerTable kFailingMoves = []
{
    File::StackHandlerTable table{};
    table.handlers[File::STACK_OP_MOVE / 4] = FailingMove;
    return table;
}();

// Gives each test a temporary folder with an empty destination inside it and a fresh analytics
// recorder. Build keeps its handles in m_archives, and TearDown closes them before the members,
// the temporary folder among them, are destroyed. ExtractCode turns a thrown error into a number
// and leaves the error's details in m_details.
class ExtractorTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Bootstrapper::SetAnalytics(m_analytics);
        m_destination = m_dir / "dest";
        std::filesystem::create_directories(m_destination);
    }

    void TearDown() override
    {
        for (ArchiveHandle archive : m_archives)
        {
            (void)SFileCloseArchive(archive);
        }
    }

    // An archive written by the library's writer, opened for reading.
    ArchiveHandle Build(const AgentPackage::Files& files)
    {
        // The running number gives each archive its own file, so a second Build in a test does not
        // overwrite one that is still open.
        const std::string path = m_dir / ("archive" + std::to_string(++m_built) + ".vnq");
        std::string error;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns a handle.
        EXPECT_TRUE(AgentPackage::WriteArchive(path, files, error)) << error;
        ArchiveHandle archive = 0;
        EXPECT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
        m_archives.push_back(archive);
        return archive;
    }

    // The error code Extract throws, 0 when it succeeds.
    int ExtractCode(ArchiveHandle archive)
    {
        // Each call makes a new Extractor on the current m_destination, so a test may change that
        // member beforehand. Other exception types are not caught and fail the test. On success
        // m_details keeps what an earlier failure left there.
        Extractor extractor(archive, m_destination, nullptr);
        try
        {
            extractor.Extract("");
        }
        catch (const BootstrapperException& error)
        {
            m_details = error.GetDetails();
            return error.GetCode();
        }
        return 0;
    }

    std::string Dest(const std::string& name) const { return m_destination + "/" + name; }

    TestSupport::TempDir m_dir;
    std::string m_destination;
    std::shared_ptr<RecordingAnalytics> m_analytics = std::make_shared<RecordingAnalytics>();
    std::vector<ArchiveHandle> m_archives;
    int m_built = 0;
    Bootstrapper::ErrorDetails m_details;
};

// One entry for each situation: a plain file, one of 70003 bytes two folders deep, an empty one, a
// program known by its place in Contents/MacOS and a script known by its first bytes.
const AgentPackage::Files kTree = {
    {"a", "the new a"},
    {"dir/sub/f", std::string(70000, 'f') + "end"},
    {"dir/empty", ""},
    {"Agent.app/Contents/MacOS/Agent", "compiled program"},
    {"tool", "#!/bin/sh\necho tool\n"},
};

TEST_F(ExtractorTests, WritesTheTreeByteForByteAndReplacesOnlyWhatTheArchiveHolds)
{
    const ArchiveHandle archive = Build(kTree);
    WriteFile(Dest("a"), "the old a");
    std::filesystem::create_directories(Dest("dir"));
    WriteFile(Dest("dir/old"), "replaced with its whole folder");
    WriteFile(Dest("kept"), "not in the archive");
    WriteFile(Dest("left.temp"), "an interrupted run");
    std::filesystem::create_directories(Dest("gone.trash/inner"));

    Extractor extractor(archive, m_destination, nullptr);
    extractor.Extract("");

    // Only the five files count, not the folders made for them.
    EXPECT_EQ(extractor.GetExtractedCount(), 5);
    for (const auto& [name, data] : kTree)
    {
        EXPECT_EQ(ReadFile(Dest(name)), data) << name;
    }
    EXPECT_FALSE(TestSupport::Exists(Dest("dir/old"))) << "a top-level folder is replaced as a whole";
    EXPECT_EQ(ReadFile(Dest("kept")), "not in the archive");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_destination))
    {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted; uppercase sorts before
    // lowercase, which puts Agent.app first. The exact list also proves that left.temp and
    // gone.trash were removed and that the run left no temporary names of its own.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Agent.app", "a", "dir", "kept", "tool"}));
    // Sound modes: programs 0755 (in Contents/MacOS, or by their signature), the rest 0644.
    EXPECT_EQ(ModeOf(Dest("a")), 0644);
    EXPECT_EQ(ModeOf(Dest("Agent.app/Contents/MacOS/Agent")), 0755);
    EXPECT_EQ(ModeOf(Dest("tool")), 0755);
    EXPECT_EQ(ModeOf(Dest("dir/sub")), 0755);
    EXPECT_TRUE(extractor.VerifyAll(""));
    EXPECT_TRUE(m_analytics->strings.empty()) << ::testing::PrintToString(m_analytics->strings);
}

TEST_F(ExtractorTests, VerificationFindsDamagedMissingAndReplacedEntries)
{
    struct Case
    {
        const char* what;
        void (*damage)(const std::string& destination);
    };
    const Case cases[] = {
        {"one flipped byte",
         [](const std::string& d)
         {
             std::string data = ReadFile(d + "/dir/sub/f");
             // Flips the lowest bit of one byte and keeps the length, so a check of sizes alone
             // would miss it. The next case keeps the nine original bytes and adds one.
             data[100] ^= 1;
             WriteFile(d + "/dir/sub/f", data);
         }},
        {"a longer file", [](const std::string& d) { WriteFile(d + "/a", "the new a!"); }},
        {"a missing file", [](const std::string& d) { std::filesystem::remove(d + "/tool"); }},
        {"a folder in place of a file",
         [](const std::string& d)
         {
             std::filesystem::remove(d + "/a");
             std::filesystem::create_directories(d + "/a");
         }},
        {"a missing folder", [](const std::string& d) { std::filesystem::remove_all(d + "/dir"); }},
    };
    const ArchiveHandle archive = Build(kTree);
    for (const Case& c : cases)
    {
        // Removes the destination folder itself, so that damage from one case cannot reach the
        // next; Extract has to create the folder again.
        std::filesystem::remove_all(m_destination);
        Extractor extractor(archive, m_destination, nullptr);
        extractor.Extract("");
        // Shows that the tree verified before the damage, so the failure below can only come from
        // the damage.
        ASSERT_TRUE(extractor.VerifyAll("")) << c.what;
        c.damage(m_destination);
        EXPECT_FALSE(extractor.VerifyAll("")) << c.what;
    }
}

TEST_F(ExtractorTests, AQuitRequestEndsExtractionWithoutRenaming)
{
    const ArchiveHandle archive = Build(kTree);
    WriteFile(Dest("a"), "the old a");
    Bootstrapper::GuiInterface& gui = Bootstrapper::Gui();
    // Set before Extract starts, so the quit is already pending when the first entry is reached.
    // The flag lives in the object that Gui() refers to, which outlives this test, so it is
    // cleared again below.
    gui.Flags().quit.store(true);
    Extractor extractor(archive, m_destination, &gui);
    extractor.Extract("");
    // Must run while the flag is still set. The success says nothing about the tree: the old a is
    // still in place and no file was extracted.
    EXPECT_TRUE(extractor.VerifyAll("")) << "verification reports success after a quit";
    gui.Flags().quit.store(false);
    EXPECT_EQ(extractor.GetExtractedCount(), 0);
    EXPECT_EQ(ReadFile(Dest("a")), "the old a");
}

// Archives laid out byte by byte: the writer never stores such names.
ArchiveHandle BuildHostile(const std::string& path, const std::vector<std::string>& names)
{
    std::vector<ArchiveTest::FileSpec> files;
    for (const std::string& name : names)
    {
        files.push_back({name, "hostile " + name});
    }
    // The names are also written as a list entry of the archive, since this path does not go
    // through the library's writer. The returned handle is not in m_archives, so the caller closes
    // it.
    files.push_back({"(listfile)", ArchiveTest::ListfileOf(names)});
    const ArchiveTest::Built built = ArchiveTest::BuildArchive(files, ArchiveTest::Options{});
    WriteFile(path, ArchiveTest::AsString(built.bytes));
    ArchiveHandle archive = 0;
    EXPECT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    return archive;
}

TEST_F(ExtractorTests, NamesThatWouldLeaveTheDestinationAreRefused)
{
    struct Case
    {
        std::string name;
        int code;
    };
    // Both separators are tried, with climbing and with absolute names. Code 53 refuses a single
    // name, while 54 means that listing the entries failed.
    const Case cases[] = {
        {"..\\evil", 53},
        {"../evil", 53},
        {"\\evil", 53},
        {"/evil", 53},
        // The file entry comes before the folders it names, and is refused first.
        {"inside\\..\\..\\evil", 53},
        {"..\\up\\evil", 53},
        // Longer than a name may be: the enumeration itself ends in error.
        {"long" + std::string(2100, 'x'), 54},
    };
    for (const Case& c : cases)
    {
        // Each pass writes the same file path again, so the handle is closed before the next pass,
        // and before the checks.
        const ArchiveHandle archive = BuildHostile(m_dir / "hostile.vnq", {c.name});
        const int code = ExtractCode(archive);
        (void)SFileCloseArchive(archive);
        EXPECT_EQ(code, c.code) << c.name;
        // The destination lies directly inside m_dir, so "../evil" would land here.
        EXPECT_FALSE(TestSupport::Exists(m_dir / "evil")) << c.name;
        EXPECT_FALSE(TestSupport::Exists("/evil")) << c.name;
    }
}

TEST_F(ExtractorTests, APathThatDoesNotFitIsRefusedNotCut)
{
    // A deep destination: the name fits the archive, the joined path does not fit.
    std::string deep = m_destination;
    for (int i = 0; i < 6; ++i)
    {
        // Each folder name stays under the usual limit of 255 bytes, so the folders can be
        // created. The six levels add 6 * 251 = 1506 characters, and the separator and the name
        // add 601 more, which makes 2107 on top of the original destination.
        deep += "/" + std::string(250, 'd');
    }
    std::filesystem::create_directories(deep);
    m_destination = deep;
    const std::string name = std::string(600, 'n');
    const ArchiveHandle archive = Build({{name, "x"}, {"short", "y"}});
    EXPECT_EQ(ExtractCode(archive), 53);
    // The report carries the full name of the entry, not a shortened one.
    EXPECT_EQ(m_analytics->errors, (std::vector<std::string>{"53:" + name}));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(deep))
    {
        ++entries;
    }
    EXPECT_LE(entries, 1u) << "nothing but perhaps short.temp";
}

TEST_F(ExtractorTests, AFullDiskFailsEveryNonEmptyFileWithError12)
{
    // Both archives are built before the layer is pushed, because the layer acts on the global
    // file stack and not on the extractor alone.
    const ArchiveHandle empty = Build({{"empty", ""}});
    const ArchiveHandle full = Build({{"a", "x"}});
    FaultLayer layer(&kFullDisk);
    EXPECT_EQ(ExtractCode(empty), 0) << "an empty file needs no space";
    EXPECT_EQ(ReadFile(Dest("empty")), "");
    EXPECT_EQ(ExtractCode(full), 12);
    // The single entry covers both runs, so extracting the empty file reported no error.
    EXPECT_EQ(m_analytics->errors, (std::vector<std::string>{"12:1"}));
    EXPECT_FALSE(TestSupport::Exists(Dest("a")));
}

TEST_F(ExtractorTests, AFailingRenameIsRetriedAndThenReportedAs55)
{
    const ArchiveHandle archive = Build({{"a", "new"}});

    g_moves = 0;
    // The destination has no a yet, so each attempt makes one move, from the temporary name to the
    // final one. Attempts one and two fail and the third succeeds, hence 3 moves and one message
    // about the retry.
    g_moveFailures = 2;
    {
        FaultLayer layer(&kFailingMoves);
        EXPECT_EQ(ExtractCode(archive), 0);
    }
    EXPECT_EQ(ReadFile(Dest("a")), "new");
    EXPECT_EQ(g_moves.load(), 3);
    EXPECT_EQ(std::count(m_analytics->strings.begin(), m_analytics->strings.end(),
                         "Retry rename temporary files succeeded after failing"),
              1);

    m_analytics->strings.clear();
    g_moves = 0;
    // The first part left an a in the destination, so now there is an old file to move aside
    // before the new one can take its name.
    g_moveFailures = -1;
    {
        FaultLayer layer(&kFailingMoves);
        EXPECT_EQ(ExtractCode(archive), 55);
    }
    g_moveFailures = 0;
    // Each of the six attempts moves the old a aside first, and fails there.
    EXPECT_EQ(g_moves.load(), 6);
    EXPECT_EQ(m_analytics->strings,
              std::vector<std::string>(6, "Rename Conflicting Files Failure"));
    EXPECT_EQ(ReadFile(Dest("a")), "new") << "the previous tree stays whole";
}

TEST_F(ExtractorTests, AFileThatCannotBeCreatedIsError51WithItsPath)
{
    const ArchiveHandle archive = Build({{"a", "new"}});
    {
        FaultLayer layer(&kFailingTempOpens);
        EXPECT_EQ(ExtractCode(archive), 51);
    }
    // The detail names the temporary file that could not be opened, with its full path, not the
    // final name.
    EXPECT_EQ(m_details.at("file"), Dest("a.temp"));
    EXPECT_EQ(m_analytics->errors, (std::vector<std::string>{"51:" + Dest("a.temp")}));
    EXPECT_FALSE(TestSupport::Exists(Dest("a")));
}
// Every entry under the folder with its bytes (folders as "/"), to compare a
// destination before and after.
std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    // Keys are paths relative to the folder. Names, kinds and bytes are compared, but not modes or
    // times.
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    {
        const std::string relative = std::filesystem::relative(entry.path(), folder).string();
        tree[relative] = entry.is_directory() ? "/" : ReadFile(entry.path().string());
    }
    return tree;
}

TEST_F(ExtractorTests, NamesTheTemporarySchemeCannotHoldRefuseTheArchiveBeforeAnythingChanges)
{
    struct Case
    {
        std::vector<std::string> names;
        // Not always the first entry: in {"a", "a.temp"} it is the second, so a valid first name
        // must not start the extraction.
        std::string refused; // the name the error gives
    };
    // A first component ending in .temp or .trash is refused even when no entry has the matching
    // plain name, as with lone.temp, and also when it is a folder, as in d.trash/inner. The other
    // cases hold a "." or an empty component, with either separator.
    const Case cases[] = {
        {{"a", "a.temp"}, "a.temp"},
        {{"foo.trash", "keep"}, "foo.trash"},
        {{"b/x", "b.temp"}, "b.temp"},
        {{"./x"}, "./x"},
        {{"keep", "lone.temp"}, "lone.temp"},
        {{"c/./y"}, "c/./y"},
        {{"c//y"}, "c//y"},
        {{"c\\.\\y"}, "c\\.\\y"},
        {{"d.trash/inner"}, "d.trash/inner"},
    };
    // The destination already holds a, keep and b, which archives below also contain, so moving
    // one aside before the refusal would show in the snapshot.
    WriteFile(Dest("a"), "the old a");
    WriteFile(Dest("keep"), "the old keep");
    std::filesystem::create_directories(Dest("b/sub"));
    WriteFile(Dest("b/old"), "the old b");
    const auto before = Snapshot(m_destination);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.names));
        // The recorder gathers errors across the cases, so it is emptied to let each case expect
        // exactly one.
        m_analytics->errors.clear();
        const ArchiveHandle archive = BuildHostile(m_dir / "hostile.vnq", c.names);
        const int code = ExtractCode(archive);
        (void)SFileCloseArchive(archive);
        EXPECT_EQ(code, 56);
        EXPECT_EQ(m_details["file"], c.refused);
        EXPECT_EQ(m_analytics->errors, (std::vector<std::string>{"56:" + c.refused}));
        EXPECT_EQ(Snapshot(m_destination), before);
    }
}

TEST_F(ExtractorTests, TheSchemeSuffixesBelowTheTopLevelOrInsideANameAreExtracted)
{
    // The counterpart of the refused names: the suffixes matter only at the end of the first
    // component. Here they stand deeper in the path, or in the middle as in a.temp.x, which sits
    // beside a without clashing with its temporary name a.temp.
    const AgentPackage::Files files = {
        {"b/x", "x"},
        {"b/x.temp", "deep temp"},
        {"b/y.trash", "deep trash"},
        {"a.temp.x", "inside the name"},
        {"a", "a"},
    };
    const ArchiveHandle archive = Build(files);
    EXPECT_EQ(ExtractCode(archive), 0);
    for (const auto& [name, data] : files)
    {
        EXPECT_EQ(ReadFile(Dest(name)), data) << name;
    }
    // Five files and the folder b make 6, so no .temp or .trash name of the run is left over.
    EXPECT_EQ(Snapshot(m_destination).size(), 6u) << testing::PrintToString(Snapshot(m_destination));
}
} // namespace
