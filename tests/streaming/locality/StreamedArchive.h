#pragma once
// An archive written by the library's own writer (raw chunk MD5s, files stored whole
// and in compressed sectors), laid out on the content peer by the manifest writer, and
// what the peer was asked for, in the archive file's own byte positions.

#include "archive/creation/ArchiveCreate.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileRead.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/writing/FileCreate.h"
#include "streaming/queue/Queue.h"

#include "tests/streaming/layer/StreamedContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace StreamingTesting
{
constexpr Halvorne::u32 kArchiveChunk = 8192; // the archive's raw chunk size
constexpr Halvorne::u32 kCompressedFile = 0x200;
constexpr int kBlockBytes = 4096; // the manifest writer's MD5 blocks
constexpr int kPartBytes = 65536;

inline std::string ArchiveFileData(std::size_t length, unsigned seed, bool compressible)
{
    std::mt19937 random(seed);
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
    {
        text[i] = compressible ? static_cast<char>('a' + random() % 4) : static_cast<char>(random());
    }
    return text;
}

// name -> bytes of the archive's files.
using ArchiveFiles = std::map<std::string, std::string>;

inline ArchiveFiles SampleArchiveFiles(unsigned seed)
{
    return {
        {"tiny.txt", "a file of a few bytes"},
        {"data\\plain.bin", ArchiveFileData(50000, seed + 1, false)},
        {"data\\packed.txt", ArchiveFileData(120000, seed + 2, true)},
        {"data\\noise.bin", ArchiveFileData(70000, seed + 3, false)},
        {"sub\\deeper\\odd.txt", ArchiveFileData(16387, seed + 4, true)},
        {"empty.bin", ""},
    };
}

inline bool WriteArchiveFile(ArchiveHandle archive, const std::string& name, const std::string& data, Halvorne::u32 flags)
{
    HSFILERecord* file = nullptr;
    if (!SFileCreateFile(archive, name.c_str(), static_cast<Halvorne::u32>(data.size()), flags, &file))
    {
        return false;
    }
    const bool ok = data.empty() || SFileWriteFile(file, data.data(), static_cast<Halvorne::u32>(data.size()));
    return SFileCloseFile(file) && ok;
}

// Writes the archive at path; files whose name ends in ".bin" are stored whole.
inline bool WriteSampleArchive(const std::string& path, const ArchiveFiles& files)
{
    System_Vorna::ArchiveCreateParams params;
    params.extendedFormat = 1;
    params.rawChunkSize = static_cast<Halvorne::i32>(kArchiveChunk);
    params.sectorSize = 4096;
    ArchiveHandle handle = 0;
    if (!SFileCreateArchive(path.c_str(), 0, 0, &handle, &params))
    {
        return false;
    }
    bool ok = true;
    for (const auto& [name, data] : files)
    {
        const bool whole = name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0;
        ok = WriteArchiveFile(handle, name, data, whole ? 0 : kCompressedFile) && ok;
    }
    return SFileCloseArchive(handle) && ok;
}

inline std::string LoadArchiveFile(ArchiveHandle archive, const std::string& name)
{
    void* buffer = nullptr;
    Halvorne::u32 size = 0;
    if (!SFileLoadFile(archive, name.c_str(), &buffer, &size, 0, 0))
    {
        return "<not loaded>";
    }
    std::string text(static_cast<const char*>(buffer), size);
    (void)SFileFreeBuffer(buffer);
    return text;
}

// A byte range [begin, end) of the archive file.
struct Span
{
    Halvorne::u64 begin;
    Halvorne::u64 end;
};

// The archive-file bytes a request for a part "<file>.<n>" of the blocked layout asked
// for (whole blocks); requests without a Range header ask for the whole part.
inline Span RequestedSpan(const TestSupport::PeerRequest& request)
{
    const std::size_t dot = request.path.rfind('.');
    const Halvorne::u64 part = std::stoull(request.path.substr(dot + 1));
    const Halvorne::u64 base = part * kPartBytes;
    const std::string range = request.Header("Range");
    if (range.rfind("bytes=", 0) != 0)
    {
        return {base, base + kPartBytes};
    }
    const std::size_t dash = range.find('-');
    const Halvorne::u64 first = std::stoull(range.substr(6, dash - 6));
    const Halvorne::u64 last = std::stoull(range.substr(dash + 1));
    const Halvorne::u64 block = kBlockBytes + 32;
    return {base + first / block * kBlockBytes, base + (last / block + 1) * kBlockBytes};
}

// The sample archive published as "Agent.vnq" and streaming started from its manifest.
class StreamedArchiveTest : public ::testing::Test
{
protected:
    // The sample archive on the peer; false when it could not be written.
    bool PublishArchive(const std::vector<std::pair<std::string, std::string>>& before = {},
                        const std::string& wrongDigestFile = "")
    {
        m_files = SampleArchiveFiles(3);
        TestSupport::TempDir build;
        const std::string path = build / "Agent.vnq";
        if (!WriteSampleArchive(path, m_files))
        {
            return false;
        }
        m_bytes = TestSupport::ReadFile(path);
        m_content.Add("Agent.vnq", m_bytes);
        m_content.Publish(before, wrongDigestFile);
        return true;
    }

    void TearDown() override
    {
        if (m_archive != 0)
        {
            EXPECT_TRUE(SFileCloseArchive(m_archive));
        }
    }

    bool Open() { return SFileOpenArchive(m_content.Local("Agent.vnq").c_str(), 0, 0, &m_archive); }

    std::vector<TestSupport::PeerRequest> Requests() const
    {
        return Peer().Requests(m_content.Prefix() + "v1/Agent.vnq.");
    }
    std::string RemotePrefix() const { return m_content.Prefix() + "v1/Agent.vnq"; }

    StreamedContent m_content;
    ArchiveFiles m_files;
    std::string m_bytes;
    ArchiveHandle m_archive = 0;
};

inline std::vector<Span> RequestedSpans(const std::vector<TestSupport::PeerRequest>& requests, std::size_t from)
{
    std::vector<Span> spans;
    for (std::size_t i = from; i < requests.size(); ++i)
    {
        spans.push_back(RequestedSpan(requests[i]));
    }
    return spans;
}

constexpr Halvorne::u64 kStreamChunk = 16384; // streaming storage's chunk

// Every request since `from` lies within the streaming chunks of the archive-file range
// [begin, end) (a file's stored span: its data and its MD5s), and not past the archive
// file's blocks.
inline void ExpectRequestsWithin(const std::vector<TestSupport::PeerRequest>& requests, std::size_t from,
                                 Halvorne::u64 begin, Halvorne::u64 end, Halvorne::u64 archiveSize)
{
    const Halvorne::u64 first = begin / kStreamChunk * kStreamChunk;
    const Halvorne::u64 last = (end + kStreamChunk - 1) / kStreamChunk * kStreamChunk;
    for (const Span& asked : RequestedSpans(requests, from))
    {
        EXPECT_GE(asked.begin, first);
        EXPECT_LE(asked.end, std::max<Halvorne::u64>(last, asked.begin));
        EXPECT_LE(asked.end, std::min<Halvorne::u64>(last, archiveSize + kBlockBytes));
    }
}

// Counts completions and remembers the last result.
class CountingCallback final : public Halvorne::Streaming::CompletionCallback
{
public:
    void OnComplete() override
    {
        ok.store(success.load());
        completions.fetch_add(1);
    }
    std::atomic<int> completions{0};
    std::atomic<bool> ok{false};
};
} // namespace StreamingTesting
