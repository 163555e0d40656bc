// A streamed archive served by nginx, the server a user would deploy: opened while
// nothing is local, every file read back byte for byte through real Range answers.
#include "streaming/locality/ArchiveLocality.h"

#include "tests/streaming/locality/StreamedArchive.h"
#include "tests/support/NginxServer.h"
#include "tests/support/WaitFor.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using namespace StreamingTesting;

// Writes a sample archive, has it cut into part files and a manifest under the nginx root, then
// starts streaming from that manifest into an empty work folder. The archive is opened by its path
// in that folder, so its bytes can only come through nginx.
TEST(StreamedArchiveNginx, EveryFileOfAStreamedArchiveReadsBackFromNginx)
{
    TestSupport::NginxServer nginx;
    if (!nginx.Running())
    {
        GTEST_SKIP() << "nginx (nginx-light) is not installed or does not start";
    }
    TestSupport::TempDir content;
    TestSupport::TempDir work;
    const ArchiveFiles files = SampleArchiveFiles(5);
    ASSERT_TRUE(WriteSampleArchive(content / "Agent.vnq", files));
    ManifestWriter::Options options;
    options.layout = {kBlockBytes, kPartBytes};
    options.servers = {{"nginx", nginx.Url("")}};
    options.serverPath = "v1/";
    std::string manifest;
    std::string error;
    ASSERT_TRUE(ManifestWriter::WriteFolder(content.Path(), nginx.Root(), options, manifest, error)) << error;
    // The nginx workers may run as another user: files need read permission for all, and folders
    // also the execute bit, or they cannot be entered.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(nginx.Root()))
    {
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    Storage::SetPartialOpenQuickRetries(true);
    ASSERT_TRUE(InitializeStreaming(nginx.Url(manifest).c_str(), work.Path().c_str(), nullptr, nullptr));
    ArchiveHandle archive = 0;
    ASSERT_TRUE(SFileOpenArchive((work / "Agent.vnq").c_str(), 0, 0, &archive));
    // Still incomplete after the open, so the loop below has parts left to fetch.
    EXPECT_FALSE(IsArchiveComplete(archive));
    for (const auto& [name, data] : files)
    {
        EXPECT_EQ(LoadArchiveFile(archive, name), data) << name;
        // The storage thread writes what was fetched after the read has its bytes.
        const char* asked = name.c_str();
        EXPECT_TRUE(TestSupport::WaitFor([&] { return IsArchiveFileLocal(archive, asked) == 1; })) << name;
    }
    const auto lines = nginx.RequestLines();
    // Part requests are the server path, the archive's name, a dot and the part number, such as
    // "/v1/Agent.vnq.0"; the trailing dot in the pattern keeps the manifest's request out of the
    // count.
    const auto parts = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("/v1/Agent.vnq.") != std::string::npos;
    });
    EXPECT_GT(parts, 0);
    // Closed before the shutdown, while the streaming layer beneath the handle still runs.
    EXPECT_TRUE(SFileCloseArchive(archive));
    ShutdownStreaming();
    Storage::SetPartialOpenQuickRetries(false);
}
