// The Locator's setup archives through the archive-access seam. The archives here are
// folders (the archive library opens a folder as a folder archive): the stand-in below
// keeps a handle table as the library does, refuses stale handles, and lets an archive
// opened from a file read only while that file is open.
#include "bootstrap/locator/Locator.h"
#include "bootstrap/settings/SettingsData.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

using namespace Bootstrapper;

namespace
{
// Archives and the files opened from them draw their handles from one counter, so a number names
// one thing at most and the closes log can be checked against exact numbers. Opening adds a table
// entry and closing erases it. Reads go through Readable, which refuses a handle that is gone or
// whose backing file is gone. The public counters let a test tell apart a leak, a double close and
// a read after the file was closed.
class FolderArchives final : public ArchiveAccess
{
public:
    // One row of the archive table. A non-zero backingFile is a key into m_files, and the archive
    // can be read only while that key is present.
    struct Archive
    {
        std::string folder;
        ArchiveFileHandle backingFile = 0; // 0: read from disk directly
    };

    // Only an existing folder opens; anything else leaves 0 in out and uses up no number. Priority
    // and flags are recorded before that test, so a refused attempt overwrites them too.
    bool OpenArchive(const char* path, int priority, unsigned flags, ArchiveHandle* out) override
    {
        *out = 0;
        lastPriority = priority;
        lastFlags = flags;
        if (!std::filesystem::is_directory(path))
        {
            return false;
        }
        *out = ++m_next;
        m_archives[*out] = {path, 0};
        return true;
    }
    // The new archive takes over the folder path stored for the file and remembers the file's
    // handle. Priority and flags are not recorded here, so lastPriority and lastFlags still
    // describe the latest OpenArchive call.
    bool OpenArchiveFromFile(ArchiveFileHandle file, const char*, int, unsigned, ArchiveHandle* out) override
    {
        *out = 0;
        const auto found = m_files.find(file);
        if (found == m_files.end() || !std::filesystem::is_directory(found->second))
        {
            return false;
        }
        *out = ++m_next;
        m_archives[*out] = {found->second, file};
        return true;
    }
    bool CloseArchive(ArchiveHandle archive) override
    {
        // Logged before the lookup, so a stale close shows up in the order of closes as well as in
        // staleCloses. The backing file is not closed along with its archive: that needs a
        // CloseFile of its own.
        closes.push_back("archive " + std::to_string(archive));
        if (m_archives.erase(archive) == 0)
        {
            ++staleCloses;
            return false;
        }
        return true;
    }
    int OpenFile(ArchiveHandle archive, const char* name, ArchiveFileHandle* out) override
    {
        *out = 0;
        const Archive* opened = Readable(archive);
        // A plain exists() lets a folder through as well, which nesting depends on: the inner
        // archive is itself a folder inside the outer one.
        if (!opened || !std::filesystem::exists(opened->folder + "/" + name))
        {
            return 0;
        }
        *out = ++m_next;
        m_files[*out] = opened->folder + "/" + name;
        return 1;
    }
    bool CloseFile(ArchiveFileHandle file) override
    {
        closes.push_back("file " + std::to_string(file));
        // Handle 0 counts as closed without touching the table, while a handle that is not in the
        // table gives false. An archive opened from the file keeps its row but can no longer be
        // read.
        return file == 0 || m_files.erase(file) == 1;
    }
    bool LoadFile(ArchiveHandle archive, const char* name, std::string& out) override
    {
        const Archive* opened = Readable(archive);
        if (!opened)
        {
            return false;
        }
        out = TestSupport::ReadFile(opened->folder + "/" + name);
        // The result hangs on a regular file being there, so a folder that OpenFile would accept
        // is refused here.
        return std::filesystem::is_regular_file(opened->folder + "/" + name);
    }
    // A missing folder gives nullptr, whereas an empty one gives an enumerator whose first Next
    // already returns ENUMERATE_DONE. Callers meet both cases.
    std::unique_ptr<ArchiveEnumerator> OpenEnumerator(ArchiveHandle archive, const char* subPath, unsigned) override
    {
        const Archive* opened = Readable(archive);
        const std::string folder = opened ? opened->folder + "/" + subPath : std::string();
        if (!opened || !std::filesystem::is_directory(folder))
        {
            return nullptr;
        }
        class Listing final : public ArchiveEnumerator
        {
        public:
            // The entries are collected once, up front, so later changes on disk or a closed
            // archive do not affect a listing already handed out.
            explicit Listing(const std::string& folder)
            {
                for (const auto& entry : std::filesystem::directory_iterator(folder))
                {
                    m_entries.emplace_back(entry.path().filename().string(), entry.is_directory());
                }
            }
            int Next(char* buffer, unsigned size) override
            {
                if (m_at == m_entries.size())
                {
                    return ENUMERATE_DONE;
                }
                const auto& [name, folder] = m_entries[m_at++];
                std::strncpy(buffer, name.c_str(), size - 1);
                return folder ? ENUMERATE_FOLDER : ENUMERATE_FILE;
            }

        private:
            std::vector<std::pair<std::string, bool>> m_entries;
            std::size_t m_at = 0;
        };
        return std::make_unique<Listing>(folder);
    }
    void DisableRepair(bool disable) override { repairDisabled = disable; }

    // Counts archives and files together: an inner archive, its file and the outer archive make 3.
    [[nodiscard]] std::size_t OpenHandles() const { return m_archives.size() + m_files.size(); }

    std::vector<std::string> closes;
    int staleCloses = 0;
    int unreadable = 0; // reads through an archive whose file was closed
    int lastPriority = -1;
    unsigned lastFlags = 0;
    bool repairDisabled = false;

private:
    // Gives the row to read through, or nullptr. The pointer leads into m_archives, so it holds
    // only until that archive is closed.
    const Archive* Readable(ArchiveHandle archive)
    {
        const auto found = m_archives.find(archive);
        if (found == m_archives.end())
        {
            return nullptr;
        }
        // This is what makes the order of closing matter: once the file is gone, a read through
        // its archive fails and is counted, even though the archive handle itself is still in the
        // table.
        if (found->second.backingFile != 0 && m_files.count(found->second.backingFile) == 0)
        {
            ++unreadable;
            return nullptr;
        }
        return &found->second;
    }

    std::map<ArchiveHandle, Archive> m_archives;
    std::map<ArchiveFileHandle, std::string> m_files;
    // Incremented before use, so the first handle is 1 and 0 stays free to mean "not opened".
    ArchiveHandle m_next = 0;
};

class SetupArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before any Locator exists, so that lookups through these variables end in the
        // temporary folder rather than in the real user's.
        m_environment.Set("XDG_CONFIG_HOME", m_dir / "config");
        m_environment.Set("HALVORNE_SHARED_DATA_DIR", m_dir / "shared");
        std::filesystem::create_directories(m_dir / "shared");
        ResetSettingsData();
        LoadSettingsFromText(R"({"BaseSetupName": "S", "ProductUid": "a", "SetupProductCode": "b",
                                 "ClientProductCode": "c"})");
        SetArchiveAccess(m_archives);
    }
    void TearDown() override
    {
        SetArchiveAccess(std::make_shared<NoArchiveLibrary>());
        ResetSettingsData();
    }

    // An archive folder holding a Launcher.db and an entry under "Wyndmoor".
    void SetupArchive(const std::string& path, const std::string& locale)
    {
        std::filesystem::create_directories(path + "/Wyndmoor");
        TestSupport::WriteFile(path + "/Wyndmoor/Agent.txt", "x");
        TestSupport::WriteFile(path + "/Launcher.db", locale);
    }
    // Options as if the program had been started from folder. Only the folder is made; the app
    // named in processpath does not exist on disk.
    InstallerCommandLine::Values Started(const std::string& folder)
    {
        std::filesystem::create_directories(folder);
        InstallerCommandLine::Values options;
        options.processpath = folder + "/Wyndmoor Setup.app";
        return options;
    }

    TestSupport::TempDir m_dir;
    TestSupport::ScopedEnvironment m_environment;
    std::shared_ptr<FolderArchives> m_archives = std::make_shared<FolderArchives>();
};
} // namespace

// Opening takes three steps: the disc folder becomes archive 1, SetupOSX.vnq inside it file 2, and
// the archive opened from that file archive 3. File 2 has to stay open for as long as archive 3 is
// read.
TEST_F(SetupArchiveTest, TheArchiveInsideTheDiscArchiveStaysReadable)
{
    const std::string disc = m_dir / "disc";
    SetupArchive(disc + "/Installer Codrel 1.VNQ/SetupOSX.vnq", "frFR");
    {
        // The inner scope ends the Locator's life before the checks below, which look at what its
        // destructor closed.
        Locator locator(Started(disc), m_dir / "own/Setup.app");
        EXPECT_TRUE(m_archives->repairDisabled);
        // The locale came out of the inner archive while the Locator was being built.
        EXPECT_EQ(locator.GetDetectedLocale(), "frFR");
        const ArchiveHandle first = locator.OpenSetupArchive();
        ASSERT_NE(first, 0u);
        EXPECT_EQ(locator.OpenSetupArchive(), first); // kept, not opened again
        EXPECT_TRUE(locator.HasSetupArchive());
        std::string content;
        EXPECT_TRUE(Archives().LoadFile(first, "Launcher.db", content));
        EXPECT_EQ(content, "frFR");
        // The disc archive's path never becomes the setup archive's.
        EXPECT_EQ(locator.GetOpenedSetupArchivePath(), "");
        // Two archives and one file: the second OpenSetupArchive call added nothing.
        EXPECT_EQ(m_archives->OpenHandles(), 3u);
        EXPECT_EQ(m_archives->lastPriority, 1);
        EXPECT_EQ(m_archives->lastFlags, 2048u);
        EXPECT_TRUE(m_archives->closes.empty());
    }
    EXPECT_EQ(m_archives->unreadable, 0);
    EXPECT_EQ(m_archives->staleCloses, 0);
    EXPECT_EQ(m_archives->OpenHandles(), 0u);
    // Inner archive, its file, the outer archive: the reverse of the opening.
    EXPECT_EQ(m_archives->closes, (std::vector<std::string>{"archive 3", "file 2", "archive 1"}));
}

// The disc archive opens, but the file inside it is missing, so there is nothing to keep the outer
// handle for.
TEST_F(SetupArchiveTest, ADiscArchiveWithoutTheSetupArchiveIsClosedAgain)
{
    const std::string disc = m_dir / "disc";
    std::filesystem::create_directories(disc + "/Installer Codrel 1.VNQ");
    {
        Locator locator(Started(disc), m_dir / "own/Setup.app");
        EXPECT_EQ(locator.OpenSetupArchive(), 0u);
        EXPECT_FALSE(locator.HasSetupArchive());
        // Checked while the Locator is still alive: the outer archive is closed on the failed
        // attempt itself, not left to the destructor.
        EXPECT_EQ(m_archives->OpenHandles(), 0u);
    }
    // The destructor must not close that archive a second time.
    EXPECT_EQ(m_archives->staleCloses, 0);
}

TEST_F(SetupArchiveTest, TheArchiveBesideTheStartingProgram)
{
    const std::string folder = m_dir / "started";
    SetupArchive(folder + "/SetupOSX.vnq", "deDE");
    {
        Locator locator(Started(folder), m_dir / "own/Setup.app");
        EXPECT_EQ(locator.GetDetectedLocale(), "deDE");
        const ArchiveHandle handle = locator.OpenSetupArchive();
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(locator.OpenSetupArchive(), handle);
        EXPECT_EQ(locator.GetOpenedSetupArchivePath(), folder + "/SetupOSX.vnq");
        EXPECT_TRUE(locator.HasSetupArchive());
        // Opened by its path, the archive has no backing file and no outer archive, hence a single
        // handle.
        EXPECT_EQ(m_archives->OpenHandles(), 1u);
    }
    EXPECT_EQ(m_archives->OpenHandles(), 0u);
    EXPECT_EQ(m_archives->staleCloses, 0);
}

TEST_F(SetupArchiveTest, TheArchiveInTheOwnBundlesResources)
{
    const std::string bundle = m_dir / "own/Wyndmoor Setup.app";
    SetupArchive(bundle + "/Contents/Resources/SetupOSX.vnq", "koKR");
    // With empty options there is no starting program to look beside, which leaves the bundle path
    // as the place to find the archive.
    Locator locator(InstallerCommandLine::Values{}, bundle);
    EXPECT_EQ(locator.GetDetectedLocale(), "koKR");
    EXPECT_EQ(locator.GetOpenedSetupArchivePath(), bundle + "/Contents/Resources/SetupOSX.vnq");
    // An archive without entries under "Wyndmoor" is no setup archive.
    std::filesystem::remove_all(bundle + "/Contents/Resources/SetupOSX.vnq/Wyndmoor");
    EXPECT_FALSE(locator.HasSetupArchive());
    std::filesystem::create_directories(bundle + "/Contents/Resources/SetupOSX.vnq/Wyndmoor");
    // Now the folder exists but is empty: an enumerator is returned and its first Next reports the
    // end.
    EXPECT_FALSE(locator.HasSetupArchive());
}

TEST_F(SetupArchiveTest, WithoutTheArchiveLibraryNothingOpens)
{
    SetArchiveAccess(std::make_shared<NoArchiveLibrary>());
    const std::string folder = m_dir / "started";
    SetupArchive(folder + "/SetupOSX.vnq", "deDE");
    Locator locator(Started(folder), m_dir / "own/Setup.app");
    EXPECT_EQ(locator.GetDetectedLocale(), "");
    EXPECT_EQ(locator.OpenSetupArchive(), 0u);
    EXPECT_FALSE(locator.HasSetupArchive());
    EXPECT_EQ(locator.GetOpenedSetupArchivePath(), "");
}
