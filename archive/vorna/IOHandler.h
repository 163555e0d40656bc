#pragma once
// The IO handlers behind the Vorna layer: an object that knows how one archive file is
// stored and turns reads of the file into reads of the archive's bytes. A handler
// reads its stored bytes from an inner stream (the archive's own stream, or the
// block-MD5 stream that validates it) at offsets relative to the file's data start
// (its base offset), and installs in the stream it serves the read and write functions
// that reach it.
//
// - IOHandler: plain reads and writes of the inner stream at base + offset.
// - VornaReadHandler: a file stored whole (neither compressed nor encrypted).
// - SectorReadHandler (SectorReadHandler.h): compressed and/or encrypted sectors.
// Writers derive from these in the writing area.

#include "archive/stream/IOStream.h"

namespace System_Vorna
{
class IOHandler
{
public:
    // Takes a reference on inner and installs the plain read and write functions.
    IOHandler(IOStream* owner, IOStream* inner, u64 baseOffset);
    virtual ~IOHandler();
    IOHandler(const IOHandler&) = delete;
    IOHandler& operator=(const IOHandler&) = delete;

    // Reads file bytes at a file offset; *amount in: wanted, out: read.
    [[nodiscard]] virtual bool ReadData(u8* buffer, u64 offset, u32* amount);
    // The first read: initialise, install the plain read function, read.
    [[nodiscard]] virtual bool InitializeAndRead(u8* buffer, u64 offset, u32* amount);
    // Maps a file range to the stored range it needs, relative to the file's data.
    [[nodiscard]] virtual bool GetPhysicalAddressSpan(u64* offset, u32* amount, bool requireLocal);
    [[nodiscard]] virtual bool WriteData(const u8* buffer, u64 offset, u32 amount);
    // Finishes the file (writers store their tables); readers answer true.
    [[nodiscard]] virtual bool Close();
    // amount cut to what the file holds from offset on.
    [[nodiscard]] virtual u32 GetReadableAmount(u32 amount, IOStream* stream, u64 offset);
    virtual void UpdateBaseOffset();
    [[nodiscard]] virtual bool Extend();
    virtual void SetExpectedSize(u64 size);

    [[nodiscard]] IOStream* Owner() const { return m_owner; }
    [[nodiscard]] IOStream* Inner() const { return m_inner; }
    [[nodiscard]] u64 BaseOffset() const { return m_baseOffset; }
    void SetBaseOffset(u64 offset) { m_baseOffset = offset; }
    // The handler reads through another inner stream from now on (a new reference).
    void SetInner(IOStream* inner);

    // The view an archive file was opened through (a reference the Vorna layer took).
    struct Archive* viewArchive = nullptr;

    // The stream read functions that reach a handler.
    static bool PlainRead(void* handler, u8* buffer, u64 offset, u32* amount);
    static bool PlainWrite(void* handler, const u8* buffer, u64 offset, u32 amount);

protected:
    // Reads exactly amount stored bytes at base + offset from the inner stream.
    [[nodiscard]] bool ReadRaw(u8* buffer, u64 offset, u32 amount);
    [[nodiscard]] static u32 ClampToSize(u32 amount, u64 size, u64 offset);
    // The stored bytes from offset to the end of the file's stored span (its data and,
    // with block MD5s, their digests): a streamed archive may fetch them with a read
    // at offset, since reading the file goes on through them.
    [[nodiscard]] u64 StoredBytesFrom(u64 offset) const;

    IOStream* m_owner;
    IOStream* m_inner = nullptr;
    u64 m_baseOffset;
};

class VornaReadHandler : public IOHandler
{
public:
    using IOHandler::IOHandler;
    [[nodiscard]] bool ReadData(u8* buffer, u64 offset, u32* amount) override;
    [[nodiscard]] bool WriteData(const u8* buffer, u64 offset, u32 amount) override;
    [[nodiscard]] u32 GetReadableAmount(u32 amount, IOStream* stream, u64 offset) override;

    using IOHandler::ReadRaw;
};

// Whether the archive's disk file is served by streaming storage (a failed read is
// then retried by the caller after a repair instead of being repaired here).
[[nodiscard]] bool IsStreamedArchiveFile(const IOStream* stream);
} // namespace System_Vorna
