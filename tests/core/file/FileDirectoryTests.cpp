// Directory walks (with and without following links, also where the file system
// reports no entry types), directories-last walks, the empty test and tree removal.
#include "core/file/FileApi.h"

#include "core/base/ErrorChain.h"
#include "core/file/FileStackPosixDetail.h"
#include "tests/support/FileTesting.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <vector>

using namespace Halvorne;
using TestSupport::Exists;
using TestSupport::IsLink;
using TestSupport::PushedSince;
using TestSupport::TempDir;
using TestSupport::WriteFile;

namespace
{
using Entries = std::map<std::string, bool>; // name -> delivered as a directory

bool Collect(File::DirEntry* entry)
{
    (*static_cast<Entries*>(entry->context))[entry->name] = entry->isDirectory;
    return true;
}

Entries Walk(const std::string& path, bool noFollow, bool* result = nullptr)
{
    Entries entries;
    const bool walked = File::ProcessDirFast(path.c_str(), &entries, Collect, noFollow);
    if (result)
    {
        *result = walked;
    }
    return entries;
}

// Runs each test once with the entry types the file system reports and once as if
// it reported none.
class DirectoryWalk : public ::testing::TestWithParam<bool>
{
protected:
    DirectoryWalk() { File::Posix::SetIgnoreEntryTypes(GetParam()); }
    ~DirectoryWalk() override { File::Posix::SetIgnoreEntryTypes(false); }

    // tree/ holds a file, a folder, links to a folder outside, to a file and to nothing,
    // and a pipe; outside/ holds one file.
    void MakeTree()
    {
        ASSERT_EQ(::mkdir(Tree().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(Outside().c_str(), 0755), 0);
        WriteFile(Outside() + "/precious", "keep me");
        WriteFile(Tree() + "/file", "");
        ASSERT_EQ(::mkdir((Tree() + "/sub").c_str(), 0755), 0);
        WriteFile(Tree() + "/sub/inner", "");
        ASSERT_EQ(::symlink(Outside().c_str(), (Tree() + "/toFolder").c_str()), 0);
        ASSERT_EQ(::symlink((Tree() + "/file").c_str(), (Tree() + "/toFile").c_str()), 0);
        ASSERT_EQ(::symlink("/nonexistent/halvorne", (Tree() + "/dangling").c_str()), 0);
        ASSERT_EQ(::mkfifo((Tree() + "/pipe").c_str(), 0644), 0);
    }

    std::string Tree() const { return m_dir / "tree"; }
    std::string Outside() const { return m_dir / "outside"; }

    TempDir m_dir;
};

TEST_P(DirectoryWalk, FollowingLinks)
{
    MakeTree();
    bool walked = false;
    const Entries entries = Walk(Tree(), false, &walked);
    EXPECT_TRUE(walked);
    // A link is what it leads to; a link to nothing and the pipe are skipped.
    const Entries expected = {{"file", false}, {"sub", true}, {"toFolder", true}, {"toFile", false}};
    EXPECT_EQ(entries, expected);
}

TEST_P(DirectoryWalk, NotFollowingLinks)
{
    MakeTree();
    bool walked = false;
    const Entries entries = Walk(Tree(), true, &walked);
    EXPECT_TRUE(walked);
    // Every link is a file of its own, whatever it leads to.
    const Entries expected = {
        {"file", false}, {"sub", true}, {"toFolder", false}, {"toFile", false}, {"dangling", false}};
    EXPECT_EQ(entries, expected);
}

TEST_P(DirectoryWalk, RemovingATreeNeverFollowsALinkInside)
{
    MakeTree();
    EXPECT_TRUE(File::RemoveDirectoryTree(Tree().c_str(), false));
    EXPECT_FALSE(Exists(Tree()));
    EXPECT_EQ(TestSupport::ReadFile(Outside() + "/precious"), "keep me");
}

// Clearing read-only marks on the way changes the entries of the tree only: a link's
// target outside keeps its mode.
TEST_P(DirectoryWalk, ClearingReadOnlyNeverChangesALinksTarget)
{
    MakeTree();
    ASSERT_EQ(::chmod((Outside() + "/precious").c_str(), 0444), 0);
    ASSERT_EQ(::symlink((Outside() + "/precious").c_str(), (Tree() + "/toPrecious").c_str()), 0);
    ASSERT_EQ(::chmod((Tree() + "/file").c_str(), 0444), 0);
    EXPECT_TRUE(File::RemoveDirectoryTree(Tree().c_str(), true));
    EXPECT_FALSE(Exists(Tree()));
    EXPECT_EQ(TestSupport::ModeOf(Outside() + "/precious"), 0444);
    EXPECT_EQ(TestSupport::ReadFile(Outside() + "/precious"), "keep me");
}

TEST_P(DirectoryWalk, ALinkToAFolderIsRemovedAsALink)
{
    MakeTree();
    const std::string link = m_dir / "link";
    ASSERT_EQ(::symlink(Outside().c_str(), link.c_str()), 0);
    EXPECT_TRUE(File::RemoveDirectoryTree(link.c_str(), false));
    EXPECT_FALSE(Exists(link));
    EXPECT_EQ(TestSupport::ReadFile(Outside() + "/precious"), "keep me");
    // With a trailing separator too.
    ASSERT_EQ(::symlink(Outside().c_str(), link.c_str()), 0);
    EXPECT_TRUE(File::RemoveDirectoryTree((link + "/").c_str(), false));
    EXPECT_EQ(TestSupport::ReadFile(Outside() + "/precious"), "keep me");
}

INSTANTIATE_TEST_SUITE_P(EntryTypes, DirectoryWalk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "Unknown" : "Reported"; });

// Where the system reports no entry type, each entry is examined; one that has gone by
// then ends the walk with an error.
TEST(FileDirectory, AnEntryThatVanishesDuringAnUntypedWalk)
{
    File::Posix::SetIgnoreEntryTypes(true);
    TempDir dir;
    WriteFile(dir / "a", "");
    WriteFile(dir / "b", "");
    // The first entry delivered removes the other before the walk reaches it.
    struct Context
    {
        std::string folder;
        int calls = 0;
    } context{dir.Path()};
    const auto marker = Debug::ChainDepth();
    const bool walked = File::ProcessDirFast(
        dir.Path().c_str(), &context,
        [](File::DirEntry* entry)
        {
            auto* c = static_cast<Context*>(entry->context);
            ++c->calls;
            const std::string other = c->folder + (std::string(entry->name) == "a" ? "/b" : "/a");
            ::unlink(other.c_str());
            return true;
        },
        false);
    EXPECT_FALSE(walked);
    EXPECT_EQ(context.calls, 1);
    EXPECT_EQ(Debug::GetLastError(), ENOENT + 100);
    EXPECT_TRUE(
        PushedSince(marker, ENOENT + 100, ("Posix ProcessDirFast (2) - " + dir.Path() + "/").c_str()));
    File::Posix::SetIgnoreEntryTypes(false);
}

TEST(FileDirectory, ProcessDirDeliversFilesBeforeFolders)
{
    TempDir dir;
    for (const char* name : {"d1", "d2", "d3"})
    {
        ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0);
    }
    for (const char* name : {"f1", "f2", "f3", "f4"})
    {
        WriteFile(dir / name, "");
    }
    std::vector<std::pair<std::string, bool>> order;
    EXPECT_TRUE(File::ProcessDir(
        dir.Path().c_str(), &order,
        [](File::DirEntry* entry)
        {
            static_cast<decltype(order)*>(entry->context)->emplace_back(entry->name, entry->isDirectory);
            return true;
        },
        true));
    ASSERT_EQ(order.size(), 7u);
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        EXPECT_EQ(order[i].second, i >= 4) << order[i].first;
    }

    // A callback that stops at the first folder.
    int calls = 0;
    EXPECT_FALSE(File::ProcessDir(
        dir.Path().c_str(), &calls,
        [](File::DirEntry* entry)
        {
            ++*static_cast<int*>(entry->context);
            return !entry->isDirectory;
        },
        true));
    EXPECT_EQ(calls, 5);
    EXPECT_FALSE(File::ProcessDir((dir / "missing").c_str(), &calls, Collect, true));
}

TEST(FileDirectory, IsDirectoryEmpty)
{
    TempDir dir;
    EXPECT_TRUE(File::IsDirectoryEmpty(dir.Path().c_str()));
    WriteFile(dir / ".hidden", "");
    EXPECT_FALSE(File::IsDirectoryEmpty(dir.Path().c_str()));
    EXPECT_FALSE(File::IsDirectoryEmpty((dir / "missing").c_str()));
}

TEST(FileDirectory, RemoveDirectoryTree)
{
    TempDir dir;
    const std::string tree = dir / "tree";
    ASSERT_TRUE(File::CreateDirectory((tree + "/a/b/c").c_str(), true, false));
    WriteFile(tree + "/top", "1");
    WriteFile(tree + "/a/mid", "2");
    WriteFile(tree + "/a/b/c/deep", "3");
    WriteFile(tree + "/a/b/readonly", "4");
    ASSERT_EQ(::chmod((tree + "/a/b/readonly").c_str(), 0444), 0);
    EXPECT_TRUE(File::RemoveDirectoryTree(tree.c_str(), true));
    EXPECT_FALSE(Exists(tree));

    // Not a folder.
    WriteFile(dir / "file", "");
    EXPECT_FALSE(File::RemoveDirectoryTree((dir / "file").c_str(), false));
    EXPECT_TRUE(Exists(dir / "file"));
    EXPECT_FALSE(File::RemoveDirectoryTree((dir / "missing").c_str(), false));
    EXPECT_FALSE(File::RemoveDirectoryTree(nullptr, false));
    // A link to a file is not a folder either.
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "fileLink").c_str()), 0);
    EXPECT_FALSE(File::RemoveDirectoryTree((dir / "fileLink").c_str(), false));
    EXPECT_TRUE(IsLink(dir / "fileLink"));
}

std::vector<std::string> g_deletesSeen;
std::string g_keptPath;

// A layer above the POSIX one that sees every Delete and keeps one file, as the
// streaming layer keeps a manifest file's partial file.
bool WatchDelete(File::StackLayer** holder, File::StackRequest* request)
{
    g_deletesSeen.emplace_back(request->path ? request->path : "");
    if (g_keptPath == request->path)
    {
        return true;
    }
    return File::DispatchRequest(&(*holder)->next, request);
}

const File::StackHandlerTable kDeleteWatch = []
{
    File::StackHandlerTable table{};
    table.handlers[File::STACK_OP_DELETE / 4] = WatchDelete;
    return table;
}();

TEST(FileDirectory, EachFileOfARemovedTreePassesEveryLayersDelete)
{
    TempDir dir;
    const std::string tree = dir / "tree";
    ASSERT_TRUE(File::CreateDirectory((tree + "/a/kept").c_str(), true, false));
    WriteFile(tree + "/top", "1");
    WriteFile(tree + "/a/mid", "2");
    WriteFile(tree + "/a/kept/item", "3");
    g_deletesSeen.clear();
    g_keptPath = tree + "/a/kept/item";
    ASSERT_TRUE(File::PushLayer(File::GetFileStack(), &kDeleteWatch));
    const bool removed = File::RemoveDirectoryTree((tree + "/").c_str(), false);
    EXPECT_TRUE(File::PopLayer(File::GetFileStack(), &kDeleteWatch));
    // The kept file keeps its folders; everything else went.
    EXPECT_FALSE(removed);
    EXPECT_EQ(TestSupport::ReadFile(tree + "/a/kept/item"), "3");
    EXPECT_FALSE(Exists(tree + "/top"));
    EXPECT_FALSE(Exists(tree + "/a/mid"));
    std::sort(g_deletesSeen.begin(), g_deletesSeen.end());
    EXPECT_EQ(g_deletesSeen, (std::vector<std::string>{tree + "/a/kept/item", tree + "/a/mid", tree + "/top"}));
    // Without the layer the rest goes too.
    EXPECT_TRUE(File::RemoveDirectoryTree(tree.c_str(), false));
    EXPECT_FALSE(Exists(tree));
}

// Removes a tree whatever its depth, through descriptors (the test's own clean-up).
void RemoveAt(int parent, const char* name)
{
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0)
    {
        DIR* listing = ::fdopendir(folder);
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(listing))
        {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..")
            {
                names.push_back(entryName);
            }
        }
        for (const std::string& entryName : names)
        {
            if (::unlinkat(folder, entryName.c_str(), 0) != 0)
            {
                RemoveAt(folder, entryName.c_str());
            }
        }
        ::closedir(listing);
    }
    (void)::unlinkat(parent, name, AT_REMOVEDIR);
}

// The tree is removed through descriptors, so paths inside it may be longer than a
// path can be; only a tree deeper than the removal's level bound stays (in part).
std::string MakeDeepTree(const std::string& top, std::size_t nameLength, unsigned levels)
{
    EXPECT_EQ(::mkdir(top.c_str(), 0755), 0);
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(folder, 0);
    const std::string name(nameLength, 'n');
    for (unsigned level = 0; level < levels; ++level)
    {
        EXPECT_EQ(::mkdirat(folder, name.c_str(), 0755), 0);
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(next, 0);
        const int file = ::openat(folder, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0444);
        ::close(file);
        ::close(folder);
        folder = next;
    }
    ::close(folder);
    return name;
}

TEST(FileDirectory, ATreeDeeperThanAPathHoldsIsRemovedWhole)
{
    TempDir dir;
    const std::string top = dir / "deep";
    WriteFile(dir / "sibling", "keep");
    // Folders of 200-byte names until the paths inside pass PATH_MAX.
    (void)MakeDeepTree(top, 200, (PATH_MAX + 400) / 201 + 1);
    EXPECT_TRUE(File::RemoveDirectoryTree(top.c_str(), true));
    EXPECT_FALSE(Exists(top));
    EXPECT_EQ(TestSupport::ReadFile(dir / "sibling"), "keep");
}

TEST(FileDirectory, ATreeBeyondTheLevelBoundStaysInPart)
{
    TempDir dir;
    const std::string top = dir / "deep";
    const std::string name = MakeDeepTree(top, 1, 300);
    EXPECT_FALSE(File::RemoveDirectoryTree(top.c_str(), false));
    EXPECT_EQ(static_cast<int>(Debug::GetAuxValue()), ENAMETOOLONG);
    // The files of the levels within the bound went; the deepest levels stay.
    EXPECT_FALSE(Exists(top + "/f"));
    EXPECT_TRUE(Exists(top + "/" + name));
    RemoveAt(AT_FDCWD, top.c_str());
}
} // namespace
