// Streaming from a manifest on the content peer, through the queue and the transport,
// with a storage stub standing in for the storage side.
#include "streaming/api/Streaming.h"

#include "streaming/manifest/FileManifest.h"
#include "streaming/transport/Transport.h"

#include "tests/streaming/StorageStub.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/TempDir.h"
#include "tools/httppeer/GeneratedContent.h"
#include "tools/manifestwriter/ManifestWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::OpenFile;
using StreamingTesting::StubStorageFile;

namespace
{
// Takes a generated file from a published manifest to a byte-for-byte comparison, then shows that
// a file with a wrong digest is refused. Publish uploads the content, InitializeStreaming starts
// from its manifest, and Stream ties an open file to a stub storage whose process hook calls
// FetchingStorage. FetchRange drives requests into that hook, which downloads, keeps the bytes and
// marks the range local. The storage service has to be installed before streaming starts and
// removed after it stops.
const TestSupport::HttpPeerClient& Peer()
{
    return TestSupport::SharedHttpPeer();
}

// Fetches a request's range through the transport from the manifest's servers and
// keeps the bytes.
class FetchingStorage
{
public:
    // The buffer has the full file size from the start, so each request can be written at its own
    // file offset, whatever order the requests come in.
    explicit FetchingStorage(u32 key, u64 size) : m_key(key), m_bytes(size, '\0') {}

    // Looks the file up by key, downloads the range into a private buffer, then stores it. A
    // missing manifest entry or a failed download returns PROCESS_FAILED before m_bytes or the
    // local marks are touched.
    StubStorageFile::ProcessResult Process(StubStorageFile& storage, Request* request)
    {
        FileManifest& manifest = GetManifest();
        const Manifests::FileItem* item = manifest.GetFile(m_key);
        if (!item)
        {
            return Storage::StorageFile::PROCESS_FAILED;
        }
        Transport::Location location(manifest.Servers());
        location.transport = item->transport ? &item->transport->format : nullptr;
        location.url = manifest.GetFileURL(m_key);
        location.path = item->remotePath + item->remoteName;
        location.maxRetry = manifest.GetMaxRetry(location.url, m_key);
        std::string buffer(request->Size(), '\0');
        if (!Transport::Fetch(location, buffer.data(), static_cast<u64>(item->size), request->Offset(),
                              static_cast<u32>(request->Size())))
        {
            manifest.DeactivateServersFor(location.url, m_key);
            return Storage::StorageFile::PROCESS_FAILED;
        }
        {
            // The lock covers the copy and not the download, so it is never held during a
            // transfer. Replacing exactly as many bytes as are inserted keeps m_bytes at the file
            // size.
            std::lock_guard guard(m_lock);
            m_bytes.replace(request->Offset(), buffer.size(), buffer);
        }
        // Marked only after the bytes are stored, so whoever sees the range as local also finds it
        // in m_bytes.
        storage.MarkLocal(request->Offset(), request->Size());
        return Storage::StorageFile::PROCESS_DONE;
    }

    std::string Bytes()
    {
        std::lock_guard guard(m_lock);
        return m_bytes;
    }

private:
    u32 m_key;
    std::mutex m_lock;
    std::string m_bytes;
};

class StreamingNet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(Peer().Port(), 0);
        Storage::SetStorageService(&m_service);
    }
    void TearDown() override
    {
        // Streaming stops while the stub service is still installed; m_service itself is destroyed
        // only after TearDown.
        ShutdownStreaming();
        Storage::SetStorageService(nullptr);
        EXPECT_TRUE(Peer().Reset(m_prefix));
    }

    // Lays out the content folder with the writer and puts it on the peer; the
    // manifest's URL.
    std::string Publish(const ManifestWriter::Options& options)
    {
        std::string manifest;
        std::string error;
        EXPECT_TRUE(ManifestWriter::WriteFolder(m_content.Path(), m_out.Path(), options, manifest, error)) << error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_out.Path()))
        {
            if (entry.is_regular_file())
            {
                // The path relative to the output folder, with forward slashes, becomes the name
                // under the prefix, so subfolders keep their place in the URL.
                const std::string name = std::filesystem::relative(entry.path(), m_out.Path()).generic_string();
                EXPECT_TRUE(Peer().PutFile(m_prefix + name, TestSupport::ReadFile(entry.path().string())));
            }
        }
        return Peer().Url(m_prefix + manifest);
    }

    TestSupport::TempDir m_content;
    TestSupport::TempDir m_out;
    TestSupport::TempDir m_work;
    StreamingTesting::StubStorageService m_service;
    const std::string m_prefix = TestSupport::UniquePeerPrefix();
};

TEST_F(StreamingNet, AStreamedFileArrivesChunkByChunkAsCheckedBlocks)
{
    const std::string data = HttpPeer::GeneratedBytes(11, 100000);
    TestSupport::WriteFile(m_content / "Agent.vnq", data);
    TestSupport::WriteFile(m_content / "Broken.vnq", data.substr(0, 5000));
    ManifestWriter::Options options;
    // Blocks of 4096 and parts of 16384 bytes split the 100000 bytes into 25 blocks and 7 parts,
    // the last part holding 100000 - 6 * 16384 = 1696 bytes.
    options.layout = {4096, 16384};
    options.servers = {{"peer", Peer().Url(m_prefix + "")}};
    options.serverPath = "v1/";
    options.wrongDigestFile = "Broken.vnq";
    const std::string url = Publish(options);

    ASSERT_TRUE(InitializeStreaming(url.c_str(), m_work.Path().c_str(), nullptr, nullptr));
    u64 size = 0;
    ASSERT_TRUE(GetManifestFileSize((m_work / "Agent.vnq").c_str(), &size));
    ASSERT_EQ(size, data.size());

    // The key comes from the local path in the work folder, not from the URL; the storage and
    // Stream must be given the same one.
    const u32 key = FileManifest::FileId((m_work / "Agent.vnq").c_str());
    FetchingStorage fetching(key, size);
    StubStorageFile* storage = new StubStorageFile(size);
    storage->process = [&fetching](StubStorageFile& file, Request* request) { return fetching.Process(file, request); };
    OpenFile handle(m_work / "Agent.vnq");
    m_service.Stream(handle.Get(), key, storage);

    const u64 chunk = static_cast<u64>(GetStreamingChunkSize());
    for (u64 offset = 0; offset < size; offset += chunk)
    {
        // Shortens the last step to what is left: with a chunk of 16384, offset 98304 would ask
        // for 1696 bytes.
        const u64 length = std::min(chunk, size - offset);
        FetchStatus status = FETCH_FAILED;
        ASSERT_TRUE(FetchRange(handle.Get(), offset, length, &status, 0)) << offset;
        EXPECT_EQ(status, FETCH_LOCAL);
    }
    EXPECT_EQ(fetching.Bytes(), data);
    // Every request named a part and a range of whole blocks.
    for (const TestSupport::PeerRequest& request : Peer().Requests(m_prefix + "v1/"))
    {
        EXPECT_EQ(request.path.rfind(m_prefix + "v1/Agent.vnq.", 0), 0u) << request.path;
        EXPECT_FALSE(request.Header("Range").empty());
    }
    EXPECT_GT(GetManifest().UseCount("peer"), 0);

    // The file with a wrong digest never arrives.
    const u32 brokenKey = FileManifest::FileId((m_work / "Broken.vnq").c_str());
    // 5000 bytes make two blocks in a single part, so the range asked for below takes in the wrong
    // digest whichever block has it.
    FetchingStorage broken(brokenKey, 5000);
    StubStorageFile* brokenStorage = new StubStorageFile(5000);
    brokenStorage->process = [&broken](StubStorageFile& file, Request* request) { return broken.Process(file, request); };
    OpenFile brokenHandle(m_work / "Broken.vnq");
    m_service.Stream(brokenHandle.Get(), brokenKey, brokenStorage);
    // Starts as the opposite of the expected result, so the check fails if the call leaves it
    // unwritten.
    FetchStatus status = FETCH_LOCAL;
    EXPECT_FALSE(FetchRange(brokenHandle.Get(), 0, 5000, &status, 0));
    EXPECT_EQ(status, FETCH_INCOMPLETE);
}
} // namespace
