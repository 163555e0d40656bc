#pragma once
// Streamed content for the layer tests: files laid out by the manifest writer on the
// shared content peer, and streaming started from their manifest with the built-in
// storage side, into a work folder of the test's own.

#include "streaming/api/Streaming.h"
#include "streaming/partial/PartialFile.h"
#include "streaming/storage/ReadAheadThreads.h"

#include "core/file/FileApi.h"
#include "tests/support/FileTesting.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/TempDir.h"
#include "tools/httppeer/GeneratedContent.h"
#include "tools/manifestwriter/ManifestWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace StreamingTesting
{
inline const TestSupport::HttpPeerClient& Peer()
{
    return TestSupport::SharedHttpPeer();
}

class StreamedContent
{
public:
    StreamedContent() { Halvorne::Storage::SetPartialOpenQuickRetries(true); }
    ~StreamedContent()
    {
        Halvorne::Streaming::ShutdownStreaming();
        Halvorne::Storage::SetPartialOpenQuickRetries(false);
        (void)Peer().Reset(m_prefix);
    }
    StreamedContent(const StreamedContent&) = delete;
    StreamedContent& operator=(const StreamedContent&) = delete;

    // A file of the content folder (relative name) with its bytes.
    void Add(const std::string& name, const std::string& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(m_content / name).parent_path());
        TestSupport::WriteFile(m_content / name, bytes);
    }

    // The blocks and parts Publish lays the content out in (4096 and 65536 bytes unless
    // set).
    void SetLayout(const ManifestWriter::Layout& layout) { m_layout = layout; }

    // Lays the content out on the peer and returns the manifest's URL. Servers named in `before` come first in the manifest;
    // wrongDigestFile: a file whose first part gets one wrong digest.
    std::string Publish(const std::vector<std::pair<std::string, std::string>>& before = {},
                        const std::string& wrongDigestFile = "")
    {
        ManifestWriter::Options options;
        options.layout = m_layout;
        options.servers = before;
        options.servers.emplace_back("peer", Peer().Url(m_prefix));
        options.wrongDigestFile = wrongDigestFile;
        options.serverPath = "v1/";
        std::string manifest;
        std::string error;
        EXPECT_TRUE(ManifestWriter::WriteFolder(m_content.Path(), m_out.Path(), options, manifest, error)) << error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_out.Path()))
        {
            if (entry.is_regular_file())
            {
                const std::string name = std::filesystem::relative(entry.path(), m_out.Path()).generic_string();
                EXPECT_TRUE(Peer().PutFile(m_prefix + name, TestSupport::ReadFile(entry.path().string())));
            }
        }
        m_url = Peer().Url(m_prefix + manifest);
        return m_url;
    }

    // Puts the published layout on the peer a second time, under the prefix's sub (ends
    // in '/'): a mirror server for the manifest's list.
    void Mirror(const std::string& sub) const
    {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_out.Path()))
        {
            if (entry.is_regular_file())
            {
                const std::string name = std::filesystem::relative(entry.path(), m_out.Path()).generic_string();
                EXPECT_TRUE(Peer().PutFile(m_prefix + sub + name, TestSupport::ReadFile(entry.path().string())));
            }
        }
    }

    bool Start() { return Halvorne::Streaming::InitializeStreaming(m_url.c_str(), m_work.Path().c_str(), nullptr, nullptr); }

    // Where a streamed file lives locally.
    std::string Local(const std::string& name) const { return m_work / name; }
    // Range requests the peer received for the file's parts.
    std::size_t PartRequests(const std::string& name) const { return Peer().Requests(m_prefix + "v1/" + name).size(); }
    const std::string& Prefix() const { return m_prefix; }

private:
    TestSupport::TempDir m_content;
    TestSupport::TempDir m_out;
    TestSupport::TempDir m_work;
    std::string m_url;
    ManifestWriter::Layout m_layout{4096, 65536};
    const std::string m_prefix = TestSupport::UniquePeerPrefix();
};

// Sets the read-ahead switch for a test and turns it back on however the test ends.
class ReadAheadSwitch
{
public:
    explicit ReadAheadSwitch(bool on) { Halvorne::Storage::SetReadAheadEnabled(on); }
    ~ReadAheadSwitch() { Halvorne::Storage::SetReadAheadEnabled(true); }
    ReadAheadSwitch(const ReadAheadSwitch&) = delete;
    ReadAheadSwitch& operator=(const ReadAheadSwitch&) = delete;
};

// Reads count bytes at offset through the file API; the bytes delivered.
inline std::string ReadAt(Halvorne::File::File* file, Halvorne::u64 offset, Halvorne::u32 count)
{
    std::string buffer(count, '\0');
    Halvorne::u32 got = count;
    if (!Halvorne::File::ReadAt(file, buffer.data(), offset, &got, 0))
    {
        return "<failed>";
    }
    buffer.resize(got);
    return buffer;
}
// Every chunk the partial file on disk calls local holds the source's bytes (checked
// here); gives the number of them. size and chunk as the file was laid out.
inline Halvorne::u64 CheckLocalChunks(const std::string& path, const std::string& data, Halvorne::u64 size,
                                      Halvorne::u64 chunk)
{
    using Halvorne::u64;
    Halvorne::File::StackLayer* stack = nullptr;
    Halvorne::File::AcquireFileStack(&stack);
    std::unique_ptr<Halvorne::Storage::PartialFile> partial(Halvorne::Storage::OpenPartialFile(
        &stack, path.c_str(), size, 0, static_cast<Halvorne::u32>(chunk), nullptr));
    const u64 chunks = (size + chunk - 1) / chunk;
    u64 local = 0;
    for (u64 i = 0; partial && i < chunks; ++i)
    {
        if (!partial->IsChunkLocal(static_cast<Halvorne::i64>(i)))
        {
            continue;
        }
        ++local;
        const u64 length = std::min<u64>(chunk, size - i * chunk);
        std::string bytes(length, '\0');
        EXPECT_TRUE(partial->Read(bytes.data(), i * chunk, length));
        EXPECT_EQ(bytes, data.substr(i * chunk, length)) << "chunk " << i;
    }
    EXPECT_NE(partial, nullptr);
    partial.reset();
    (void)Halvorne::File::ReleaseLayer(stack);
    return local;
}
} // namespace StreamingTesting
