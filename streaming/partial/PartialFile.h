#pragma once
// A partial file: one file at the streamed path holding the data at its final offsets,
// then the chunk bitfield, then a 24-byte "ptv3" trailer (PartialFileFormat.h). A
// complete file keeps bitfield and trailer, so a later open sees at once that nothing
// is missing. Only the holder of the lock file writes; others open it read-only.
//
// A file is never taken as complete unless its own bitfield says so: a file without a
// sound trailer, or whose trailer names another size or version, starts over with every
// chunk missing (its bytes stay on disk until written again). A trailer of another chunk
// size keeps its chunks: in its own size when the storage's chunks are whole chunks of
// it, else (holding the lock) laid out again in the size opened with, a chunk kept only
// when all it overlaps was on disk; opened read-only, as any mismatch.

#include "core/file/FileApi.h"
#include "core/hash/HashMD5.h"
#include "streaming/partial/PartialFileBase.h"

namespace Halvorne::Storage
{
class PartialFile;
PartialFile* OpenPartialFile(File::StackLayer** holder, const char* path, u64 size, u32 version, u32 chunkSize,
                             File::PreallocateParams* options);

class PartialFile : public PartialFileBase
{
public:
    PartialFile(File::StackLayer** holder, File::File* data, u64 size, u32 chunkSize, u32 version,
                std::unique_ptr<PartialFileLock> lock);
    ~PartialFile() override;

    [[nodiscard]] bool Write(const void* buffer, u64 offset, u32 count) override;
    [[nodiscard]] bool FlushBitfield() override;
    bool Close() override;
    void MarkDirty(int firstChunk, int lastChunk) override;

    // Wraps a data file already open on the holder's stack. On success the partial file
    // owns it (and closes it); on failure it stays open and the caller's.
    // fresh: the data is the whole file as long as it is now, every chunk (of chunkSize
    // bytes) missing; holding the lock, the file is set up anew on disk (bitfield and
    // trailer after the data). Otherwise the trailer gives the size, chunk size, version
    // and bitfield (chunkSize is not used), and a file without a sound one fails.
    // takeLock: takes the lock of the data file's path ("<path>.lock"); when another
    // holder has it, a fresh file fails and a file with a trailer opens read-only.
    // Without takeLock the partial file is read-only: its bitfield is never written.
    [[nodiscard]] static PartialFile* FromOpenFile(File::StackLayer** holder, File::File* data, bool fresh,
                                                   bool takeLock, u32 chunkSize);

    // Reads the trailer, or sets the file up anew. False when neither works.
    [[nodiscard]] bool Load();
    [[nodiscard]] bool RebuildHeader();
    void SetFileVersion(u32 version) { m_version = version; }
    void MarkComplete();
    [[nodiscard]] u64 BitfieldBytes() const { return (ChunkCount() + 7) / 8; }

    // The preallocation the open hands over (none: the defaults).
    void SetPreallocation(const File::PreallocateParams& params) { m_preallocation = params; }
    [[nodiscard]] const File::PreallocateParams& Preallocation() const { return m_preallocation; }

private:
    friend PartialFile* OpenPartialFile(File::StackLayer**, const char*, u64, u32, u32, File::PreallocateParams*);

    [[nodiscard]] bool InitBitfield(bool full);
    // Takes the chunks of a bitfield loaded in another chunk size (consumed) and lays the
    // file out again for its own chunk size.
    [[nodiscard]] bool Relay(Bitfield* loaded, u32 loadedChunkSize);
    [[nodiscard]] bool FlushBitfieldRange(i64 first, i64 last);
    [[nodiscard]] bool WriteTrailer(bool flush);
    void StartWriteBack(u64 offset, u32 count);
    [[nodiscard]] bool Preallocate();
    [[nodiscard]] Hash::MD5Digest BitsDigest() const;

    File::PreallocateParams m_preallocation;
    int m_dirtyFirst = -1;
    int m_dirtyLast = -1;
    u32 m_dirtySince = 0; // when the dirty range began
    u32 m_lastFlush;
    // Written since the disk was last told to start writing back.
    u64 m_writeBackFirst = 0;
    u64 m_writeBackEnd = 0;
    u64 m_writeBackBytes = 0;
    static constexpr u64 kWriteBackBytes = u64{4} << 20;
    Hash::MD5Digest m_loadedDigest{};
    bool m_loaded = false;
    bool m_closeOnDestroy = true;
};

// Opens or creates the partial file of path on the given stack (the layers beneath
// the streaming layer), with the configured chunk size. Retries for about a minute
// (open failures, a lock holder still setting the file up); gives up at once when the
// disk is full. Null on failure.
[[nodiscard]] PartialFile* OpenPartialFile(File::StackLayer** holder, const char* path, u64 size, u32 version,
                                           u32 chunkSize, File::PreallocateParams* options);
// The same beneath the streaming layer of the global stack.
[[nodiscard]] PartialFile* OpenPartialFileLocally(const char* path, u64 size, u32 version, u32 chunkSize,
                                                  File::PreallocateParams* options);

// Reads and checks the trailer of an open file; with bits, also its bitfield (made
// through the factory and shared). False for a missing, damaged or unsound trailer.
[[nodiscard]] bool ReadPartialFileTrailer(File::StackLayer** holder, File::File* file, Bitfield** bits,
                                          u32* chunkSize, u64* size, u32* version);
// The file's tail from start to fileSize says the partial file is whole.
[[nodiscard]] bool IsPartialTailComplete(File::StackLayer** holder, File::File* file, u64 start, u64 fileSize);
[[nodiscard]] bool HasPartialTrailer(File::StackLayer** holder, File::File* file);
[[nodiscard]] bool TrailerMatches(File::StackLayer** holder, File::File* file, u64 size, u32 version);

// Tests make the retry pauses 1 ms each.
void SetPartialOpenQuickRetries(bool quick);
[[nodiscard]] bool PartialOpenQuickRetries();
// Opens make up to 11 attempts; the pause before attempt n (0-based), about 56 s in all.
constexpr int kPartialOpenAttempts = 11;
void PauseBeforeOpenAttempt(int attempt);
} // namespace Halvorne::Storage
