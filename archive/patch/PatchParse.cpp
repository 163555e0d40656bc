// The two patch formats (chunked and legacy), ParsePatch and ApplyPatchFromMemory.
#include "archive/patch/ChunkWalk.h"
#include "archive/patch/Patch.h"
#include "archive/patch/PatchFormat.h"
#include "core/hash/HashChecksum.h"
#include "core/hash/HashHex.h"
#include "core/hash/HashMD5.h"
#include "core/text/String.h"

#include <cstring>
#include <memory>
#include <new>

namespace Halvorne::Patch
{
namespace
{
// Writes digest byte i as the two digits text[2i] and text[2i + 1], high half first, so byte 15
// fills text[30] and text[31]. With the terminator at text[32], text must have room for 33 chars.
void HexOf(const u8* digest, char* text)
{
    for (int i = 0; i < 16; ++i)
    {
        text[2 * i] = Hash::HexDigit(digest[i] >> 4);
        text[2 * i + 1] = Hash::HexDigit(digest[i]);
    }
    text[32] = '\0';
}

// A chunked patch as views into the reader's buffer: the three chunk pointers are borrowed, and
// stay good because the base class deletes the reader only after this part of the object is gone.
// ParseChunked builds it only after Ensure has returned all three ranges, so the fixed-offset
// reads here need no checks of their own.
class V2Patch final : public Patch
{
public:
    V2Patch(PatchReader* reader, const u8* patchChunk, const u8* md5Chunk, const u8* transformChunk, u32 transformOffset,
            u32 transformLength)
        : Patch(reader), m_patch(patchChunk), m_md5(md5Chunk), m_transform(transformChunk),
          m_transformOffset(transformOffset), m_transformLength(transformLength)
    {
    }

    u32 GetSourceSize() override { return Read32(m_patch + 8); }
    u32 GetTargetSize() override { return Read32(m_patch + 12); }
    u32 GetTransformType() override { return Read32(m_transform + 8); }
    const char* GetTypeName() override { return "v2patch"; }
    // The subtraction cannot wrap: ParseChunked gives up on a transform chunk whose size word is
    // below kTransformChunkLength.
    const u8* GetTransformData(u32* size) override
    {
        *size = m_transformLength - kTransformChunkLength;
        return m_transform + kTransformChunkLength;
    }
    // The offset in the patch where the transform's data starts, counted from the patch's first
    // byte and not from the chunk, since other chunks may come before it.
    u32 GetHeaderSize() override { return m_transformOffset + kTransformChunkLength; }
    bool Apply(const u8* source, u32 sourceSize, u8* target, u32 targetSize) override
    {
        return ApplyTransform(m_transform, m_transformLength, target, targetSize, source, sourceSize);
    }
    // Hashes data and compares the result with the 16 digest bytes at offset 8 of the MD5 chunk.
    // message may be null; it is written on a mismatch and left alone on success.
    bool Verify(const u8* data, u32 length, char* message, u32 size) override
    {
        u8 digest[16];
        Hash::MD5(digest, data, length);
        if (std::memcmp(digest, m_md5 + 8, 16) == 0)
        {
            return true;
        }
        if (message != nullptr)
        {
            char expected[33];
            char actual[33];
            HexOf(m_md5 + 8, expected);
            HexOf(digest, actual);
            (void)String::Format(message, size, "(MD5 mismatch: expected 0x%s, actual 0x%s.)", expected, actual);
        }
        return false;
    }

private:
    const u8* m_patch;
    const u8* m_md5;
    const u8* m_transform;
    u32 m_transformOffset;
    u32 m_transformLength; // the whole chunk, checked to lie inside the patch
};

class LegacyPatch final : public Patch
{
public:
    // Copies the header's words into fields (CRC at byte 4, source size at 8, target size at 12),
    // so the header pointer is not kept.
    LegacyPatch(PatchReader* reader, u8 flag, u32 tag, const u8* header)
        : Patch(reader), m_flag(flag), m_tag(tag), m_crc(Read32(header + 4)), m_sourceSize(Read32(header + 8)),
          m_targetSize(Read32(header + 12))
    {
    }

    u32 GetSourceSize() override { return m_sourceSize; }
    u32 GetTargetSize() override { return m_targetSize; }
    u32 GetTransformType() override { return m_tag; }
    const char* GetTypeName() override { return "legacy"; }
    const u8* GetTransformData(u32* size) override
    {
        *size = 0;
        // Parsing asked the reader for the header alone, so over a stream the data may not be in
        // the buffer yet. When loading fails the result is null with a size of 0. The subtraction
        // below cannot wrap, as ParseLegacy refuses a patch shorter than the header.
        if (!m_reader->LoadAll())
        {
            return nullptr;
        }
        *size = m_reader->size - kLegacyHeaderLength;
        return m_reader->buffer + kLegacyHeaderLength;
    }
    u32 GetHeaderSize() override { return kLegacyHeaderLength; }
    bool Apply(const u8* source, u32 sourceSize, u8* target, u32 targetSize) override;
    bool Verify(const u8* data, u32 length, char* message, u32 size) override
    {
        const u32 actual = Hash::CRC32(data, length, 0);
        if (actual == m_crc)
        {
            return true;
        }
        if (message != nullptr)
        {
            (void)String::Format(message, size, "(CRC mismatch: expected 0x%08x, actual 0x%08x.)", m_crc, actual);
        }
        return false;
    }

private:
    u8 m_flag;
    u32 m_tag;
    u32 m_crc;
    u32 m_sourceSize;
    u32 m_targetSize;
};

bool LegacyPatch::Apply(const u8* source, u32 sourceSize, u8* target, u32 targetSize)
{
    // The target may be larger than the header says, but the source must match exactly in size and
    // CRC. The sizes are compared first, so a wrong size costs no hashing, and a refusal here
    // leaves the target untouched.
    if (targetSize < m_targetSize || sourceSize != m_sourceSize || Hash::CRC32(source, sourceSize, 0) != m_crc)
    {
        return false;
    }
    u32 length = 0;
    const u8* data = GetTransformData(&length);
    if (data == nullptr)
    {
        return false;
    }
    switch (m_tag)
    {
    case kTagBsDiff:
    case kTagBsDiffPacked:
    {
        if (m_reader->size < kBsDiffHeaderLength)
        {
            return false;
        }
        // Both tags share this case, and the flag tells them apart: 2 is a plain diff passed on as
        // it is, while 4, the other flag that leads here, is run-length packed and must be
        // unpacked first.
        if (m_flag == 2)
        {
            return ApplyBsDiff(data, length, target, targetSize, source, sourceSize);
        }
        // The size word counts the legacy header too.
        const u32 stored = Read32(data);
        // Keeps the subtraction below from wrapping to a huge size. A stored value of
        // kLegacyHeaderLength + 100, for example, means 100 unpacked bytes.
        if (stored < kLegacyHeaderLength)
        {
            return false;
        }
        // The data goes in with its size word still in front, because UnpackRunLength starts
        // reading at byte 4. The unpacked copy is freed on return, after ApplyBsDiff is done with
        // it.
        const std::unique_ptr<u8[]> unpacked(UnpackRunLength(data, length, stored - kLegacyHeaderLength));
        return unpacked != nullptr &&
               ApplyBsDiff(unpacked.get(), stored - kLegacyHeaderLength, target, targetSize, source, sourceSize);
    }
    // The patch's data is the new content itself; the source matters only for the size and CRC
    // test above.
    case kTagCopy:
    case kTagCopyOgg:
        // Data that does not fit the target is a failure, not a partial copy.
        if (length > targetSize)
        {
            return false;
        }
        if (length != 0)
        {
            std::memcpy(target, data, length);
        }
        return true;
    default:
        return false;
    }
}

// Maps the header's flag byte to the tag that Apply switches on. Flags are matched as whole
// values, not as bits, so 3 gives 0 just as 8 does, and ParseLegacy takes 0 as an invalid flag.
u32 TagOfLegacyFlag(u8 flag)
{
    switch (flag)
    {
    case 1:
        return kTagCopy;
    case 2:
        return kTagBsDiff;
    case 4:
        return kTagBsDiffPacked;
    case 16:
        return kTagCopyOgg;
    // Such a patch parses and can be asked for its sizes and type, but LegacyPatch::Apply has no
    // case for the tag and returns false.
    case 32:
        return kTagCopyUnpacked;
    default:
        return 0;
    }
}

// Finds the MD5 and transform chunks, then has the reader load all three ranges. On failure it
// returns null and leaves the reader alone, since ParsePatch is the one that deletes it.
Patch* ParseChunked(PatchReader* reader, u64 patchAt, const char** message)
{
    u64 md5At = 0;
    u64 transformAt = 0;
    if (!FindChunk(reader, kTagMd5, kMd5ChunkLength, &md5At))
    {
        *message = "New style patch - couldn't find MD5 chunk";
        return nullptr;
    }
    if (!FindChunk(reader, kTagTransform, kTransformChunkLength, &transformAt))
    {
        *message = "New style patch - couldn't find transform chunk";
        return nullptr;
    }
    // The transform chunk's own size (data included) must lie inside the patch.
    u8 head[kTransformChunkLength];
    if (!reader->ReadAt(static_cast<u32>(transformAt), head, sizeof head))
    {
        *message = "New style patch - couldn't find transform chunk";
        return nullptr;
    }
    const u32 transformLength = Read32(head + 4);
    // Pointers from earlier Ensure calls survive later ones: the reader's buffer has its full size
    // from the start and is never moved.
    const u8* patchChunk = reader->Ensure(static_cast<u32>(patchAt), kPatchChunkLength);
    const u8* md5Chunk = reader->Ensure(static_cast<u32>(md5At), kMd5ChunkLength);
    // A size word below the chunk's fixed part counts as not fitting, which also protects later
    // subtractions. A transform chunk at offset 40 with size 100 needs a patch of at least 140
    // bytes.
    const u8* transformChunk = transformLength >= kTransformChunkLength
                                   ? reader->Ensure(static_cast<u32>(transformAt), transformLength)
                                   : nullptr;
    if (patchChunk == nullptr || md5Chunk == nullptr || transformChunk == nullptr)
    {
        *message = "New style patch - transform chunk does not fit the patch";
        return nullptr;
    }
    // If this allocation fails, no message has been set and ParsePatch falls back to its general
    // one.
    return new (std::nothrow) V2Patch(reader, patchChunk, md5Chunk, transformChunk, static_cast<u32>(transformAt),
                                      transformLength);
}

Patch* ParseLegacy(PatchReader* reader, const char** message)
{
    if (reader->size < kLegacyHeaderLength)
    {
        *message = "Failed to read old-style header - too short?";
        return nullptr;
    }
    // The size test above does not cover this: over a stream the read itself can still fail.
    const u8* header = reader->Ensure(0, kLegacyHeaderLength);
    if (header == nullptr)
    {
        *message = "Failed to read old-style header - too short?";
        return nullptr;
    }
    // The first two bytes hold the header's length, low byte first: 0x34 0x12 reads as 0x1234.
    if (static_cast<u32>(header[0] | header[1] << 8) != kLegacyHeaderLength)
    {
        *message = "Old style patch - header size mismatch";
        return nullptr;
    }
    if (header[2] != kLegacyVersion)
    {
        *message = "Old style patch - version mismatch";
        return nullptr;
    }
    const u32 tag = TagOfLegacyFlag(header[3]);
    if (tag == 0)
    {
        *message = "Old style patch - Invalid flag for transform type";
        return nullptr;
    }
    return new (std::nothrow) LegacyPatch(reader, header[3], tag, header);
}
} // namespace

// The patch owns its reader, and with it any buffer the reader owns.
Patch::~Patch()
{
    delete m_reader;
}

// Takes over the reader whatever happens: on success the patch deletes it later, on failure it is
// deleted here. A null reader is accepted and fails with the general message, so a factory's
// result can be passed in unchecked. message is written only on failure and points at a string
// literal, which must not be freed.
Patch* ParsePatch(PatchReader* reader, const char** message)
{
    const char* reason = nullptr;
    Patch* patch = nullptr;
    if (reader != nullptr)
    {
        u64 patchAt = 0;
        // The patch chunk alone decides the format. Once it is found, a failure in ParseChunked is
        // final and the legacy form is not tried.
        patch = FindChunk(reader, kTagPatch, kPatchChunkLength, &patchAt) ? ParseChunked(reader, patchAt, &reason)
                                                                           : ParseLegacy(reader, &reason);
    }
    if (patch == nullptr)
    {
        delete reader;
        if (message != nullptr)
        {
            *message = reason != nullptr ? reason : "Unknown patch type!";
        }
    }
    return patch;
}

// The patch bytes are read in place, so they must stay unchanged during the call but not after it:
// the parsed patch and its reader are gone on return. The parse message is dropped, and the caller
// learns only success or failure.
bool ApplyPatchFromMemory(const u8* patch, u32 patchLength, u8* target, u32 targetSize, const u8* source,
                          u32 sourceSize)
{
    const char* message = nullptr;
    const std::unique_ptr<Patch> parsed(ParsePatch(PatchReader::OverMemory(patch, patchLength), &message));
    return parsed != nullptr && parsed->Apply(source, sourceSize, target, targetSize);
}
} // namespace Halvorne::Patch
