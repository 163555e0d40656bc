#pragma once
// The handlers that write a file into an archive through its stream (the Vorna layer
// builds them for a stream opened for writing, or for rewriting in place):
//
// - VornaReadWriteHandler: the file stored whole, written sequentially; its space is
//   taken from the tracker (free blocks may be reused) at the first write.
// - VornaInPlaceReadWriteHandler: whole, in one write at offset 0.
// - SectorReadWriteHandler: compressed sectors with the sector offset table and, when
//   a sector's method does not check itself, the sector checksum table; written
//   sequentially at the archive's end while holding the archive's space gate from the
//   first stored byte until the tables are written (then the space is committed).
// - SectorInPlaceReadWriteHandler: compressed sectors in one write at offset 0, inside
//   the file's existing stored size.
//
// A file becomes visible in the archive's entry table when it is finished: at the
// last byte of its declared size, or at Close for a shorter one; never after a failed
// write (a failed write still counts its bytes, so the stream cannot go on).

#include "archive/vorna/SectorReadHandler.h"

#include <memory>
#include <vector>

namespace System_Vorna
{
class VornaReadWriteHandler : public VornaReadHandler
{
public:
    VornaReadWriteHandler(IOStream* owner, IOStream* inner, u64 baseOffset);
    [[nodiscard]] bool WriteData(const u8* buffer, u64 offset, u32 amount) override;
    [[nodiscard]] bool Close() override;
    [[nodiscard]] bool Extend() override { return true; }
    void SetExpectedSize(u64 size) override { m_expected = size; }

protected:
    [[nodiscard]] bool PlaceFile(bool useFreeBlocks);
    u64 m_written = 0;
    u64 m_expected = 0;
    bool m_failed = false;
    bool m_finished = false;
};

class VornaInPlaceReadWriteHandler : public VornaReadWriteHandler
{
public:
    using VornaReadWriteHandler::VornaReadWriteHandler;
    [[nodiscard]] bool WriteData(const u8* buffer, u64 offset, u32 amount) override;
    [[nodiscard]] bool Close() override { return !m_failed; }
};

class SectorReadWriteHandler : public SectorReadHandler
{
public:
    SectorReadWriteHandler(IOStream* owner, IOStream* inner, u64 baseOffset, bool inPlace);
    ~SectorReadWriteHandler() override;
    [[nodiscard]] bool WriteData(const u8* buffer, u64 offset, u32 amount) override;
    [[nodiscard]] bool Close() override;
    [[nodiscard]] bool Extend() override;
    void SetExpectedSize(u64 size) override { m_expected = size; }
    // Whether this writer holds its archive's space gate (from its first stored byte).
    [[nodiscard]] bool HoldsSpace() const { return m_holdsSpace; }

    [[nodiscard]] bool WriteChecksumTable();
    [[nodiscard]] bool WriteTables();
    [[nodiscard]] bool WriteRaw(const u8* bytes, u64 offset, u32 amount);
    [[nodiscard]] bool WriteSectors(const u8* bytes, u32 first, u32 count);

private:
    [[nodiscard]] bool PrepareTable();
    [[nodiscard]] u32 StoredSectorLength(u32 sector) const;
    [[nodiscard]] bool ShrinkTo(u64 size);
    void Commit();

    bool m_inPlace;
    u32 m_size = 0;
    u64 m_written = 0;
    u64 m_expected = 0;
    u32 m_count = 0;       // n, the sectors of the declared size
    u32 m_stored = 0;      // sectors stored so far
    std::vector<u32> m_table;
    std::vector<u32> m_checksums;
    std::vector<u8> m_pairs; // the compression list: (method, level) byte pairs; empty: (0x02, 0)
    std::unique_ptr<u8[]> m_sectorBuffer;
    bool m_holdsSpace = false;
    bool m_failed = false;
    bool m_finished = false;
    bool m_prepared = false;
};

// The writing area's handler factory for the Vorna layer.
[[nodiscard]] IOHandler* CreateWritingHandler(IOStream* stream, IOStream* inner, u64 baseOffset, u32 openFlags,
                                              bool whole);
// Marks the stream's entry finished with the stored size and copies it into the
// archive's entry table (the archive's mutex is taken); with chunk digests the MD5s of
// the stored bytes are written after them first.
[[nodiscard]] bool FinishEntry(IOStream* stream, IOStream* inner, u64 storedSize);
} // namespace System_Vorna
