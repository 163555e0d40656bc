// The setup archive's download through the library's package access: an archive laid
// out for streaming storage on the content-server peer, below the install base as the
// setup product folder's "SetupOSX.vnq", its manifest handed over as the setup
// manifest. The download extracts it into the setup product folder; its failures carry
// the codes of a zone other than the Agent's, and the package never stays behind.

#include "bootstrap/agentupdate/LibraryPackageAccess.h"
#include "bootstrap/agentupdate/UpdateHandler.h"

#include "bootstrap/errors/BootstrapperException.h"
#include "bootstrap/neighbours/LoggingAnalytics.h"
#include "bootstrap/neighbours/LoggingGui.h"
#include "bootstrap/neighbours/ProgressZone.h"
#include "bootstrap/settings/SettingsData.h"
#include "bootstrap/settings/SignatureKeySetting.h"

#include "archive/signature/SignatureKey.h"
#include "streaming/manifest/FileManifest.h"
#include "tools/agent-package/PackageBuilder.h"
#include "tools/httppeer/GeneratedContent.h"
#include "tools/manifestwriter/ManifestWriter.h"

#include "tests/bootstrap/agentupdate/PackageTestSetup.h"
#include "tests/support/FileTesting.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace Bootstrapper
{
namespace
{
constexpr unsigned kManifestRetryDelayMs = 100; // the manifest reader's own
constexpr int kOfferedBuild = kBootstrapperBuild + 1;
// The setup product folder's place below the install base.
constexpr const char* kProductFolder = "Setup/voidrunner";

std::string MadeFolder(const std::string& path)
{
    std::filesystem::create_directories(path);
    return path;
}

// A small Setup: its app bundle (version 1.0.0.<offered build>) and a note beside it.
AgentPackage::Files SetupFiles()
{
    return {
        {"Wyndmoor Setup.app/Contents/Info.plist",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>HalvorneFileVersion</key><string>1.0.0." +
             std::to_string(kOfferedBuild) + "</string></dict></plist>"},
        {"Wyndmoor Setup.app/Contents/MacOS/Wyndmoor Setup", "#!/bin/sh\necho the new setup\n"},
        {"notes.txt", "the setup's notes\n"},
    };
}

class SetupArchiveDownloadTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_environment.Set("HALVORNE_SHARED_DATA_DIR", m_dir / "shared");
        m_environment.Set("XDG_CONFIG_HOME", m_dir / "config");
        std::string error;
        ASSERT_TRUE(AgentPackage::ReadKeyFile(HALVORNE_TEST_KEY_FILE, m_key, error)) << error;
        ASSERT_TRUE(PackageTesting::SetUpPackageAccess(m_key));
        ASSERT_TRUE(m_patch.Running() && m_content.Running());
        // A manifest that cannot be fetched is asked for ten times; a short pause between.
        Halvorne::Streaming::GetManifest().SetDownloadRetryDelay(1);
        m_installBase = m_dir / "shared/Wyndmoor";
        m_product = m_installBase + "/" + kProductFolder;
    }

    void TearDown() override
    {
        Halvorne::Streaming::GetManifest().SetDownloadRetryDelay(kManifestRetryDelayMs);
        (void)SFileSetDefaultSignatureKey(nullptr, 0, nullptr, 0);
        ResetSettingsData();
    }

    // Lays out the package bytes as the file name (relative to the install base) on the
    // content server; gives the manifest's URL.
    std::string Publish(const std::string& bytes, const std::string& name = std::string(kProductFolder) + "/SetupOSX.vnq")
    {
        std::filesystem::remove_all(m_dir / "package");
        std::filesystem::remove_all(m_dir / "content");
        std::filesystem::create_directories(m_dir / "content");
        const std::string package = m_dir / ("package/" + name);
        std::filesystem::create_directories(std::filesystem::path(package).parent_path());
        TestSupport::WriteFile(package, bytes);
        ManifestWriter::Options options;
        options.servers = {{"content", m_content.Client().Url("/")}};
        options.serverPath = "setup/";
        std::string manifest;
        std::string error;
        EXPECT_TRUE(ManifestWriter::WriteFolder(m_dir / "package", m_dir / "content", options, manifest, error))
            << error;
        return m_content.Client().Url("/" + manifest);
    }

    // The setup archive's bytes, signed with the key when given.
    std::string Archive(const AgentPackage::Files& files, const AgentPackage::KeyPair* key)
    {
        const std::string path = m_dir / "built.vnq";
        std::filesystem::remove(path);
        std::string error;
        EXPECT_TRUE(AgentPackage::WriteArchive(path, files, error)) << error;
        if (key != nullptr)
        {
            EXPECT_TRUE(AgentPackage::SignArchiveFile(path, *key, error)) << error;
        }
        return TestSupport::ReadFile(path);
    }

    std::unique_ptr<UpdateHandler> Make()
    {
        InstallerCommandLine::Values options;
        options.patchurl = m_patch.Client().Url("");
        m_locator = std::make_shared<Locator>(options, m_dir / "Wyndmoor Setup.app");
        return std::make_unique<UpdateHandler>(&m_gui, m_locator);
    }

    // The error DownloadSetupArchive throws for the setup manifest, 0 when it returns
    // true, -1 when false.
    int DownloadCode(const std::string& manifest)
    {
        auto handler = Make();
        handler->QueryVersions(manifest, kOfferedBuild);
        try
        {
            return handler->DownloadSetupArchive() ? 0 : -1;
        }
        catch (const BootstrapperException& error)
        {
            return error.GetCode();
        }
    }

    TestSupport::TempDir m_dir;
    TestSupport::ScopedEnvironment m_environment;
    TestSupport::PrivateHttpPeer m_patch;
    TestSupport::PrivateHttpPeer m_content{MadeFolder(m_dir / "content")};
    LoggingGui m_gui;
    std::shared_ptr<Locator> m_locator;
    std::string m_installBase;
    std::string m_product;
    AgentPackage::KeyPair m_key;
};

TEST_F(SetupArchiveDownloadTests, ASignedSetupArchiveIsExtractedIntoTheSetupProductFolder)
{
    const std::string manifest = Publish(Archive(SetupFiles(), &m_key));
    auto handler = Make();
    handler->QueryVersions(manifest, kOfferedBuild);
    ASSERT_TRUE(handler->IsSetupUpdateAvailable());
    ASSERT_TRUE(handler->DownloadSetupArchive());

    ASSERT_EQ(m_locator->GetSetupProductPath(), m_product);
    for (const auto& [name, bytes] : SetupFiles())
    {
        EXPECT_EQ(TestSupport::ReadFile(m_product + "/" + name), bytes) << name;
    }
    EXPECT_EQ(TestSupport::ModeOf(m_product + "/Wyndmoor Setup.app/Contents/MacOS/Wyndmoor Setup"), 0755);
    EXPECT_EQ(TestSupport::ModeOf(m_product + "/notes.txt"), 0644);
    EXPECT_FALSE(std::filesystem::exists(m_product + "/SetupOSX.vnq")) << "the package is removed";
    EXPECT_EQ(m_gui.GetProgressZone(), ZONE_REPLACESETUP);
    LoggingGui finished;
    finished.SetProgressZone(ZONE_REPLACESETUP, 1.0f);
    EXPECT_EQ(m_gui.GetProgress(), finished.GetProgress()) << "the setup's zone ends full";
    // The bytes came from the content server; the given setup build stood for the query.
    EXPECT_FALSE(m_content.Client().Requests("/setup/").empty());
    EXPECT_TRUE(m_patch.Client().Requests("/patch").empty());

    // The extracted setup is the installed one now.
    auto after = Make();
    EXPECT_EQ(after->GetInstalledSetupBuild(), kOfferedBuild);
    EXPECT_TRUE(after->IsNewerSetupKnown());
}

TEST_F(SetupArchiveDownloadTests, FailuresCarryTheOtherZonesCodes)
{
    struct Case
    {
        const char* what;
        int code;
        std::function<std::string()> manifest;
    };
    const Case cases[] = {
        {"a manifest that cannot be fetched", 70,
         [this] { return m_content.Client().Url("/manifest-missing.txt"); }},
        {"no setup manifest given", 70, [] { return std::string(); }},
        {"a manifest that lists no setup archive", 71,
         [this]
         { return Publish(Archive(SetupFiles(), &m_key), "Setup/other/SetupOSX.vnq"); }},
        {"content the server no longer has", 72,
         [this]
         {
             const std::string manifest = Publish(Archive(SetupFiles(), &m_key));
             std::filesystem::remove_all(m_dir / "content/setup");
             return manifest;
         }},
        {"a file that is not an archive", 73,
         [this] { return Publish(std::string(40000, 'x')); }},
        {"an unsigned archive", 73,
         [this] { return Publish(Archive(SetupFiles(), nullptr)); }},
        {"an archive with no files", 76,
         [this] { return Publish(Archive({}, &m_key)); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_installBase);
        const std::string manifest = c.manifest();
        EXPECT_EQ(DownloadCode(manifest), c.code);
        EXPECT_FALSE(std::filesystem::exists(m_product + "/SetupOSX.vnq")) << "the package is removed";
        EXPECT_FALSE(std::filesystem::exists(m_product + "/Wyndmoor Setup.app")) << "nothing is extracted";
        EXPECT_FALSE(std::filesystem::exists(m_product + "/notes.txt"));
    }
}

// The install base on a small disk of the test's own: a tmpfs, which reserves a file's
// blocks when asked, or a loop-mounted ext2 image, which cannot, so a download into it
// can find the disk full half-way. Mounting needs root; the tests skip elsewhere.
class SetupArchiveFullDiskTests : public SetupArchiveDownloadTests
{
protected:
    void SetUp() override
    {
        m_disk = m_dir / "shared";
        std::filesystem::create_directories(m_disk);
        if (::geteuid() != 0)
        {
            GTEST_SKIP() << "a small disk needs a mount, which needs root";
        }
        SetupArchiveDownloadTests::SetUp();
    }
    void TearDown() override
    {
        SetupArchiveDownloadTests::TearDown();
        if (m_mounted)
        {
            (void)::umount2(m_disk.c_str(), MNT_DETACH);
        }
    }

    bool MountTmpfs(const char* size)
    {
        m_mounted = ::mount("tmpfs", m_disk.c_str(), "tmpfs", 0, size) == 0;
        return m_mounted;
    }
    bool MountExt2(unsigned megabytes)
    {
        const std::string image = m_dir / "disk.img";
        const std::string make = "truncate -s " + std::to_string(megabytes) + "M '" + image +
                                 "' && mkfs.ext2 -q -F -m 0 '" + image + "' >/dev/null 2>&1 && mount -o loop '" +
                                 image + "' '" + m_disk + "' >/dev/null 2>&1";
        m_mounted = std::system(make.c_str()) == 0;
        return m_mounted;
    }

    // Files of the install base's disk, the folders and the file system's own left out.
    std::vector<std::string> FilesLeft() const
    {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_disk))
        {
            if (!entry.is_directory() && entry.path().string().find("/lost+found") == std::string::npos)
            {
                files.push_back(entry.path().string());
            }
        }
        return files;
    }

    // A signed setup archive of about the given size (bytes that do not compress).
    std::string LargeArchive(std::uint64_t size)
    {
        AgentPackage::Files files = SetupFiles();
        files.push_back({"payload.bin", HttpPeer::GeneratedBytes(5, size)});
        return Archive(files, &m_key);
    }

    std::string m_disk;
    bool m_mounted = false;
};

TEST_F(SetupArchiveFullDiskTests, AnArchiveLargerThanTheDiskIsRefusedAsDiskFullAndLeavesNothing)
{
    if (!MountTmpfs("size=1m"))
    {
        GTEST_SKIP() << "no tmpfs mount here";
    }
    const std::string manifest = Publish(LargeArchive(3 * 1024 * 1024));
    EXPECT_EQ(DownloadCode(manifest), 12) << "the disk is full, the package cannot be placed";
    EXPECT_TRUE(FilesLeft().empty()) << testing::PrintToString(FilesLeft());
}

TEST_F(SetupArchiveFullDiskTests, ADiskThatFillsDuringTheDownloadIsReportedAsFullAndLeavesNothing)
{
    if (!MountExt2(4))
    {
        GTEST_SKIP() << "no loop-mounted ext2 here";
    }
    const std::string manifest = Publish(LargeArchive(2 * 1024 * 1024));
    // The download's first part waits until the disk is full: something else took the
    // room the package had when it was opened.
    const std::string firstPart = "/setup/Setup/voidrunner/SetupOSX.vnq";
    ASSERT_TRUE(m_content.Client().Script(firstPart, TestSupport::PeerReply{.resource = true, .delayMs = 1000, .times = 1}));
    int code = 0;
    std::thread download([&] { code = DownloadCode(manifest); });
    const bool asked = !m_content.Client().WaitForRequests(firstPart, 1).empty();
    {
        std::ofstream filler(m_disk + "/filler.bin", std::ios::binary);
        const std::string block(64 * 1024, 'f');
        for (int i = 0; i < 1024 && filler.write(block.data(), static_cast<std::streamsize>(block.size())); ++i)
        {
        }
    }
    download.join();
    ASSERT_TRUE(asked);
    std::filesystem::remove(m_disk + "/filler.bin");
    EXPECT_EQ(code, 12) << "the disk is full, not the network down";
    EXPECT_TRUE(FilesLeft().empty()) << testing::PrintToString(FilesLeft());
}
} // namespace
} // namespace Bootstrapper
