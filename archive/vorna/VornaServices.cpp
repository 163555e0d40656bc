// Installing the container's hooks and the Vorna area's layers.
#include "archive/vorna/VornaServices.h"

#include "archive/compression/CompressionContainer.h"
#include "archive/errors/RepairSteps.h"
#include "archive/index/ArchiveHooks.h"
#include "archive/stream/IOStackManager.h"
#include "archive/vorna/BlockMD5Layer.h"
#include "archive/vorna/ChecksumLayer.h"
#include "archive/vorna/IOHandler.h"
#include "archive/vorna/VornaLayer.h"

namespace System_Vorna
{
namespace
{
// The length is both input and output: it goes in as the room in the destination and comes back as
// the bytes produced. After a failure the caller sees 0 written, not a partial count.
bool DecompressTable(u8* destination, u32 capacity, u32* written, const u8* source, u32 sourceLength)
{
    u32 length = capacity;
    const bool ok = System_SComp::Decompress(destination, &length, source, sourceLength);
    *written = ok ? length : 0;
    return ok;
}

// Tables are packed in place with zlib at the default level.
bool CompressTable(u8* buffer, u32* length)
{
    static const u8 kPair[2] = {System_SComp::METHOD_ZLIB, 0};
    bool needsChecksum = false;
    // The buffer is source and destination at once. The source length is passed by value, so the
    // result stored through the length pointer cannot change it. The checksum answer is not handed
    // on.
    return System_SComp::Compress(buffer, length, &needsChecksum, buffer, *length, 1, kPair);
}

// Fails without touching the view when there is no stream or no handler yet. The cast is
// unchecked, so the field must hold an IOHandler.
bool ResolveView(IOStream* stream, Halvorne::Vorna::HandlerView* out)
{
    const IOHandler* handler = stream != nullptr ? static_cast<const IOHandler*>(stream->handler) : nullptr;
    if (handler == nullptr)
    {
        return false;
    }
    out->inner = handler->Inner();
    out->baseOffset = handler->BaseOffset();
    return true;
}
} // namespace

void InstallCompressionServices()
{
    if (Hooks::GetDecompressor() == nullptr)
    {
        Hooks::SetDecompressor(DecompressTable);
    }
    if (Hooks::GetCompressor() == nullptr)
    {
        Hooks::SetCompressor(CompressTable);
    }
}

void InstallVornaServices()
{
    IOStackManager::SetLayerDescriptor(IO_LAYER_VORNA, &VornaLayer());
    IOStackManager::SetLayerDescriptor(IO_LAYER_BLOCK_MD5, &BlockMD5Layer());
    IOStackManager::SetLayerDescriptor(IO_LAYER_CHECKSUM, &ChecksumLayer());
    Halvorne::Vorna::SetHandlerViewResolver(ResolveView);
    // A repairer that is already set is kept; the calls above are made on each run.
    if (Hooks::GetSectionRepairer() == nullptr)
    {
        Hooks::SetSectionRepairer(Halvorne::Vorna::RepairSection);
    }
}
} // namespace System_Vorna
