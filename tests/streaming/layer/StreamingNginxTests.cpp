// The whole way with the server a user would deploy: content laid out by the manifest
// writer and served by nginx, read through the file API while it streams in, and kept
// for the next run.
#include "streaming/api/Streaming.h"
#include "streaming/api/StreamingQueries.h"
#include "streaming/partial/PartialFile.h"

#include "core/file/FileApi.h"
#include "tests/streaming/layer/StreamedContent.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tools/httppeer/GeneratedContent.h"
#include "tools/manifestwriter/ManifestWriter.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Streaming;

// Lays out a folder with the manifest writer, serves it with nginx and reads it through the file
// API in two runs that share one work folder. The first run reads a range, fetches the rest and
// shuts down; the second must find the whole file local. nginx's request lines show whether a run
// downloaded parts, so the count is taken after the first shutdown and compared after the second
// run's read.
TEST(StreamingNginx, AStreamedFileIsReadFromNginxAndKeptForTheNextRun)
{
    TestSupport::NginxServer nginx;
    // A machine without nginx skips the test rather than failing it.
    if (!nginx.Running())
    {
        GTEST_SKIP() << "nginx (nginx-light) is not installed or does not start";
    }
    TestSupport::TempDir content;
    TestSupport::TempDir work;
    const std::string data = HttpPeer::GeneratedBytes(21, 300000);
    TestSupport::WriteFile(content / "Agent.vnq", data);
    ManifestWriter::Options options;
    options.layout = {4096, 65536};
    options.servers = {{"nginx", nginx.Url("")}};
    options.serverPath = "v1/";
    std::string manifest;
    std::string error;
    ASSERT_TRUE(ManifestWriter::WriteFolder(content.Path(), nginx.Root(), options, manifest, error)) << error;
    // Opens the written tree to every user, since nginx may serve files under another account:
    // folders need the execute bit to be entered, files just the read bit.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(nginx.Root()))
    {
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    const std::string url = nginx.Url(manifest);
    const std::string path = work / "Agent.vnq";
    Storage::SetPartialOpenQuickRetries(true);

    ASSERT_TRUE(InitializeStreaming(url.c_str(), work.Path().c_str(), nullptr, nullptr));
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::OPEN_READ, &file));
    // Neither end of this range lies on a 4096-byte block border, so the read has to cut its bytes
    // out of larger checked pieces.
    EXPECT_EQ(StreamingTesting::ReadAt(file, 12345, 100000), data.substr(12345, 100000));
    FetchStatus status = FETCH_FAILED;
    ASSERT_TRUE(FetchRange(file, 0, data.size(), &status, 0));
    EXPECT_EQ(status, FETCH_LOCAL);
    EXPECT_TRUE(File::Close(file));
    ShutdownStreaming();
    // Reads the request lines anew at each call. The dot after the file name limits the count to
    // requests for numbered parts.
    const auto parts = [&] {
        const auto lines = nginx.RequestLines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("/v1/Agent.vnq.") != std::string::npos; });
    };
    const auto fetched = parts();
    EXPECT_GT(fetched, 0);

    ASSERT_TRUE(InitializeStreaming(url.c_str(), work.Path().c_str(), nullptr, nullptr));
    ASSERT_TRUE(File::Open(path.c_str(), File::OPEN_READ, &file));
    EXPECT_EQ(GetFileLocalAmount(file), static_cast<i64>(data.size()));
    EXPECT_EQ(StreamingTesting::ReadAt(file, 0, static_cast<u32>(data.size())), data);
    EXPECT_EQ(parts(), fetched) << "the second run reads from disk only";
    EXPECT_TRUE(File::Close(file));
    ShutdownStreaming();
    Storage::SetPartialOpenQuickRetries(false);
}
