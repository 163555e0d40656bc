// The plain and whole-file handlers.
#include "archive/vorna/IOHandler.h"

#include "archive/errors/VnqErrorHandler.h"
#include "archive/globals/ArchiveErrors.h"
#include "archive/handles/Archive.h"
#include "archive/index/ArchiveHooks.h"

namespace System_Vorna
{
// Only the base's functions are installed, but they call virtual methods, so derived handlers are
// reached through them too. A null owner is accepted and nothing is installed.
IOHandler::IOHandler(IOStream* owner, IOStream* inner, u64 baseOffset) : m_owner(owner), m_baseOffset(baseOffset)
{
    IOStream::Assign(&m_inner, inner);
    if (owner != nullptr)
    {
        owner->readFunction = PlainRead;
        owner->writeFunction = PlainWrite;
    }
}

IOHandler::~IOHandler()
{
    IOStream::Assign(&m_inner, nullptr);
}

void IOHandler::SetInner(IOStream* inner)
{
    IOStream::Assign(&m_inner, inner);
}

// The void pointer must have been made from an IOHandler pointer, because the cast back from void*
// adjusts nothing.
bool IOHandler::PlainRead(void* handler, u8* buffer, u64 offset, u32* amount)
{
    return static_cast<IOHandler*>(handler)->ReadData(buffer, offset, amount);
}

bool IOHandler::PlainWrite(void* handler, const u8* buffer, u64 offset, u32 amount)
{
    return static_cast<IOHandler*>(handler)->WriteData(buffer, offset, amount);
}

bool IOHandler::ReadData(u8* buffer, u64 offset, u32* amount)
{
    return StreamReadAtAhead(m_inner, buffer, m_baseOffset + offset, *amount, amount, StoredBytesFrom(offset));
}

// Example: 10000 stored bytes in chunks of 4096 make 3 chunks, so 48 bytes of digests and a span
// of 10048; from offset 9000 that leaves 1048. Without an owner, or past the span, the answer is
// 0.
u64 IOHandler::StoredBytesFrom(u64 offset) const
{
    if (m_owner == nullptr)
    {
        return 0;
    }
    const BlockEntry& entry = m_owner->entry;
    u64 span = entry.storedSize != 0 ? entry.storedSize : entry.fileSize;
    const i32 chunk = m_owner->archive != nullptr ? m_owner->archive->header.RawChunkSize() : 0;
    if (m_owner->blockMd5State != nullptr && chunk > 0)
    {
        const u64 c = static_cast<u64>(chunk);
        span += (span / c + (span % c != 0 ? 1 : 0)) * 16;
    }
    return offset < span ? span - offset : 0;
}

bool IOHandler::InitializeAndRead(u8* buffer, u64 offset, u32* amount)
{
    m_owner->readFunction = PlainRead;
    return ReadData(buffer, offset, amount);
}

// File and stored offsets are the same here, so the range is only cut to the file size. A start at
// or past the end gives an empty range and still succeeds.
bool IOHandler::GetPhysicalAddressSpan(u64* offset, u32* amount, bool /*requireLocal*/)
{
    const u64 size = m_owner->entry.fileSize;
    if (*offset >= size)
    {
        *offset = size;
        *amount = 0;
        return true;
    }
    if (*amount > size - *offset)
    {
        *amount = static_cast<u32>(size - *offset);
    }
    return true;
}

bool IOHandler::WriteData(const u8* buffer, u64 offset, u32 amount)
{
    return StreamWriteAt(m_inner, buffer, m_baseOffset + offset, amount);
}

bool IOHandler::Close()
{
    return true;
}

u32 IOHandler::ClampToSize(u32 amount, u64 size, u64 offset)
{
    // Tested first because the unsigned subtraction below would wrap. With size 1000 and offset
    // 900, an amount of 300 becomes 100.
    if (offset >= size)
    {
        return 0;
    }
    return size - offset < amount ? static_cast<u32>(size - offset) : amount;
}

u32 IOHandler::GetReadableAmount(u32 amount, IOStream* /*stream*/, u64 offset)
{
    return ClampToSize(amount, m_owner->entry.fileSize, offset);
}

void IOHandler::UpdateBaseOffset()
{
    m_baseOffset = m_owner->entry.filePosition;
}

bool IOHandler::Extend()
{
    return true;
}

void IOHandler::SetExpectedSize(u64 /*size*/) {}

bool IOHandler::ReadRaw(u8* buffer, u64 offset, u32 amount)
{
    // Without this the sum could wrap around and read from near the start of the inner stream.
    if (offset > ~0ull - m_baseOffset)
    {
        return false;
    }
    return StreamReadAtAhead(m_inner, buffer, m_baseOffset + offset, amount, nullptr, StoredBytesFrom(offset));
}

// A read counts only if all the wanted bytes arrive, so *amount is left as it was on success.
bool VornaReadHandler::ReadData(u8* buffer, u64 offset, u32* amount)
{
    if (ReadRaw(buffer, offset, *amount))
    {
        return true;
    }
    ReportError(ARCHIVE_ERROR_FILE_IO, "%s - PerformRead error %lld %d", "ReadData", static_cast<long long>(offset),
                static_cast<int>(*amount));
    // Streamed files fail here so that the caller can repair and retry. For others the archive's
    // error handler gets the buffer and range, and its answer becomes the result; without a
    // handler the read fails.
    if (IsStreamedArchiveFile(m_owner))
    {
        return false;
    }
    Halvorne::Vorna::VnqErrorHandler* errors = Halvorne::Vorna::ErrorHandlerOf(m_owner);
    return errors != nullptr && errors->HandleNonStreamableFileError(m_owner, buffer, offset, *amount);
}

bool VornaReadHandler::WriteData(const u8* /*buffer*/, u64 /*offset*/, u32 /*amount*/)
{
    return false;
}

// Limited by the stored size, where the base class uses the file size.
u32 VornaReadHandler::GetReadableAmount(u32 amount, IOStream* /*stream*/, u64 offset)
{
    return ClampToSize(amount, m_owner->entry.storedSize, offset);
}

// False whenever a link is absent: no query installed, no stream, no archive or no archive stream.
bool IsStreamedArchiveFile(const IOStream* stream)
{
    const Hooks::RepairableQuery streamed = Hooks::GetRepairableQuery();
    IOStream* archiveStream = stream != nullptr && stream->archive != nullptr ? stream->archive->Stream() : nullptr;
    return streamed != nullptr && archiveStream != nullptr && streamed(archiveStream);
}
} // namespace System_Vorna
