// The sparse (zero-run) coding: a 4-byte big-endian length, then control bytes. A
// control byte with the top bit set is followed by (low 7 bits + 1) literal bytes; one
// without it stands for (its value + 3) zero bytes. Runs are cut by the decoder to the
// declared length, which lets the encoder close with one long run.
#include "archive/compression/Codecs.h"

#include <cstring>

namespace System_SComp
{
namespace
{
constexpr u32 kMaxLiteralRun = 128;
constexpr u32 kMaxZeroRun = 130;
constexpr u32 kMinZeroRun = 3;

// Appends to a bounded output; a write that would reach the end abandons the encoding.
class SparseWriter
{
public:
    SparseWriter(u8* out, u32 capacity) : m_out(out), m_capacity(capacity) {}

    bool Byte(u8 value) { return Bytes(&value, 1); }
    bool Bytes(const u8* data, u32 count)
    {
        if (static_cast<unsigned long long>(m_used) + count >= m_capacity)
        {
            m_failed = true;
            return false;
        }
        std::memcpy(m_out + m_used, data, count);
        m_used += count;
        return true;
    }
    [[nodiscard]] bool Failed() const { return m_failed; }
    [[nodiscard]] u32 Used() const { return m_used; }

private:
    u8* m_out;
    u32 m_capacity;
    u32 m_used = 0;
    bool m_failed = false;
};

void WriteLiteral(SparseWriter& writer, const u8* data, u32 length)
{
    while (length >= kMaxLiteralRun + 2)
    {
        (void)(writer.Byte(0xFF) && writer.Bytes(data, kMaxLiteralRun));
        data += kMaxLiteralRun;
        length -= kMaxLiteralRun;
    }
    if (length == kMaxLiteralRun + 1)
    {
        (void)(writer.Byte(0x80) && writer.Bytes(data, 1) && writer.Byte(0xFF) &&
               writer.Bytes(data + 1, kMaxLiteralRun));
    }
    else if (length >= 1)
    {
        (void)(writer.Byte(static_cast<u8>(0x80 | (length - 1))) && writer.Bytes(data, length));
    }
}

void WriteZeros(SparseWriter& writer, u32 length)
{
    while (length >= kMaxZeroRun + 4)
    {
        (void)writer.Byte(kMaxZeroRun - kMinZeroRun);
        length -= kMaxZeroRun;
    }
    if (length > kMaxZeroRun)
    {
        (void)writer.Byte(0);
        length -= kMinZeroRun;
    }
    (void)writer.Byte(static_cast<u8>(length - kMinZeroRun));
}
} // namespace

bool SparseEncode(u8* out, u32* outLength, const u8* in, u32 inLength, int* extra, u8 /*level*/)
{
    if (extra != nullptr)
    {
        *extra = 0;
    }
    if (*outLength < 5)
    {
        return false;
    }
    SparseWriter writer(out, *outLength);
    const u8 declared[4] = {static_cast<u8>(inLength >> 24), static_cast<u8>(inLength >> 16),
                            static_cast<u8>(inLength >> 8), static_cast<u8>(inLength)};
    (void)writer.Bytes(declared, 4);
    u32 position = 0;
    while (!writer.Failed() && inLength - position >= 4)
    {
        // The literal part takes every non-zero byte and gaps of up to two zeros; it
        // ends at the input's end or where three or more zeros come.
        u32 scan = position;
        u32 literalEnd = position;
        while (scan < inLength)
        {
            if (in[scan] != 0)
            {
                literalEnd = ++scan;
                continue;
            }
            u32 zeros = scan;
            while (zeros < inLength && in[zeros] == 0)
            {
                ++zeros;
            }
            if (zeros - scan >= kMinZeroRun || zeros == inLength)
            {
                break;
            }
            scan = zeros;
        }
        u32 zeroEnd = literalEnd;
        while (zeroEnd < inLength && in[zeroEnd] == 0)
        {
            ++zeroEnd;
        }
        WriteLiteral(writer, in + position, literalEnd - position);
        position = literalEnd;
        if (zeroEnd - literalEnd >= kMinZeroRun)
        {
            WriteZeros(writer, zeroEnd - literalEnd);
            position = zeroEnd;
        }
    }
    if (!writer.Failed() && position < inLength)
    {
        bool allZero = true;
        for (u32 i = position; i < inLength; ++i)
        {
            allZero = allZero && in[i] == 0;
        }
        if (allZero)
        {
            (void)writer.Byte(kMaxZeroRun - kMinZeroRun);
        }
        else
        {
            (void)(writer.Byte(0xFF) && writer.Bytes(in + position, inLength - position));
        }
    }
    if (writer.Failed())
    {
        return false; // the length stays at the capacity
    }
    *outLength = writer.Used();
    return true;
}

bool SparseDecode(u8* out, u32* outLength, const u8* in, u32 inLength)
{
    if (inLength < 5)
    {
        return false;
    }
    const u32 declared = (static_cast<u32>(in[0]) << 24) | (in[1] << 16) | (in[2] << 8) | in[3];
    if (declared > *outLength)
    {
        return false;
    }
    u32 written = 0;
    u32 position = 4;
    while (position < inLength && written < declared)
    {
        const u8 control = in[position++];
        const u32 missing = declared - written;
        if (control & 0x80)
        {
            u32 count = (control & 0x7F) + 1u;
            count = count < missing ? count : missing;
            if (count > inLength - position)
            {
                return false;
            }
            std::memcpy(out + written, in + position, count);
            position += count;
            written += count;
        }
        else
        {
            u32 count = control + kMinZeroRun;
            count = count < missing ? count : missing;
            std::memset(out + written, 0, count);
            written += count;
        }
    }
    if (written != declared)
    {
        return false; // a truncated block leaves bytes unwritten
    }
    *outLength = declared;
    return true;
}
} // namespace System_SComp
