#pragma once
// The reader of a file stored as compressed and/or encrypted sectors. Its stored bytes
// start with the sector offset table: for n sectors, words t[0..n] are the offsets of
// the sectors' stored bytes relative to the file's data (t[0] is the table's own
// length), and one more word t[n+1] ends the sector checksum table when there is one
// (t[0] = (n + 1) x 4 means none). The table is encrypted with the file key - 1 when
// the file is. A single-unit file has no table: it is one sector {0, stored size}.
//
// The checksum table (stored from t[n] to t[n+1], packed by the compression
// container) holds one Adler-32 (started from 0) per sector of its stored bytes after
// decryption; a computed 0 is written as 0xFFFFFFFF and a stored 0 means "no check".
//
// Tables are read on the first read (under the handler's mutex; a failed initialisation
// is tried again by the next read). Sector-aligned reads unpack straight into the
// caller's buffer: the stored bytes are read into its tail and unpacked forward in
// place. Unaligned heads and tails go through a one-sector cache.

#include "archive/vorna/IOHandler.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace System_Vorna
{
class SectorReadHandler : public VornaReadHandler
{
public:
    SectorReadHandler(IOStream* owner, IOStream* inner, u64 baseOffset);
    ~SectorReadHandler() override;

    [[nodiscard]] bool ReadData(u8* buffer, u64 offset, u32* amount) override;
    [[nodiscard]] bool InitializeAndRead(u8* buffer, u64 offset, u32* amount) override;
    [[nodiscard]] bool GetPhysicalAddressSpan(u64* offset, u32* amount, bool requireLocal) override;
    [[nodiscard]] u32 GetReadableAmount(u32 amount, IOStream* stream, u64 offset) override;

    [[nodiscard]] u32 SectorSize() const { return m_sectorSize; }
    [[nodiscard]] u32 FileKey() const { return m_fileKey; }
    [[nodiscard]] u32 SectorCount() const { return m_sectorCount; }

private:
    // The sector read itself, once the tables are loaded.
    [[nodiscard]] bool ReadSectors(u8* buffer, u64 offset, u32* amount);
    [[nodiscard]] bool InitializeTables(bool requireLocal);
    [[nodiscard]] bool InitializeSectorTable();
    [[nodiscard]] bool ValidateSectorTable();
    [[nodiscard]] bool InitializeChecksumTable(bool requireLocal);
    [[nodiscard]] bool ReadAndDecompressData(u8* out, u64 offset, u32 amount);
    [[nodiscard]] bool ProcessSectors(u8* stored, u8* out, u32 first, u32 last);
    [[nodiscard]] bool Transform(u8* stored, u8* out, u32 storedLength, u32 expectedLength, u32 sector);
    [[nodiscard]] bool UnpackIntoCache(u32 sector);
    [[nodiscard]] bool ReadPartial(u8* buffer, u64 offset, u32 amount);
    [[nodiscard]] u32 SectorLength(u32 sector) const;
    [[nodiscard]] bool TablesReady() const;
    [[nodiscard]] bool IsLocal(u64 offset, u64 length) const;
    // Reports code with the formatted text followed by the entry's fields.
    void ReportEntry(int code, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    u32 m_sectorSize = 0;
    u32 m_fileKey = 0;
    bool m_encrypted = false;
    bool m_containerMethod = false; // System_SComp::Decompress, else stored or imploded sectors
    std::vector<u32> m_sectorTable;
    std::vector<u32> m_checksums; // empty: no checksum table
    i32 m_first = 0;
    i32 m_last = 0;
    u32 m_sectorCount = 0;
    std::unique_ptr<u8[]> m_cache;
    i32 m_cachedSector = -1;
    std::recursive_mutex m_mutex;
    // Set once the tables are loaded; spans are asked from other threads than reads
    // (without the stream's lock), so the switch is atomic rather than a change of the
    // stream's read function.
    std::atomic<bool> m_tablesReady{false};
};
} // namespace System_Vorna
