#pragma once
// A split partial file: the data file at the streamed path holds only the data; the
// chunk bitfield lives in a meta file (the path followed by ".meta") behind a 24-byte
// "PARTIAL1" header (PartialFileFormat.h), rewritten after every chunk. A meta file
// that names another size, version or chunk size, or cannot be read, means starting
// over; only the lock holder may do that, so for anyone else such a file fails to open.

#include "core/file/FileApi.h"
#include "streaming/partial/PartialFileBase.h"

namespace Halvorne::Storage
{
class SplitPartialFile : public PartialFileBase
{
public:
    SplitPartialFile(File::StackLayer** holder, File::File* data, File::File* meta, u64 size, u32 chunkSize,
                     u32 version, std::unique_ptr<PartialFileLock> lock);
    ~SplitPartialFile() override;

    [[nodiscard]] bool Write(const void* buffer, u64 offset, u32 count) override;
    [[nodiscard]] bool FlushBitfield() override;
    bool Close() override;
    [[nodiscard]] bool IsSetUp() const { return m_bits != nullptr; }

private:
    File::File* m_meta;
};

[[nodiscard]] SplitPartialFile* OpenSplitPartialFile(File::StackLayer** holder, const char* path, u64 size,
                                                     u32 version, u32 chunkSize, File::PreallocateParams* options);

// The meta file's header and bitfield. Without the lock (and none to retake) nothing is
// written: true only when the meta file already says the same (sizes, version, chunk).
[[nodiscard]] bool WritePartialFileMeta(File::StackLayer** holder, File::File* meta, PartialFileLock& lock,
                                        u64 size, u32 chunkSize, u32 version, const Bitfield* bits);
// False unless the header reads and is tagged; the bitfield bytes fill bits when given.
[[nodiscard]] bool ReadPartialFileMeta(File::StackLayer** holder, File::File* meta, u64* size, u32* chunkSize,
                                       u32* version, Bitfield* bits);
} // namespace Halvorne::Storage
