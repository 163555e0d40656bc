// InstallPatchServices.
#include "archive/patch/PatchServices.h"

#include "archive/patch/DeltaState.h"
#include "archive/patch/PatchLayers.h"
#include "archive/patch/PatchStream.h"
#include "archive/stream/IOStackManager.h"
#include "archive/vorna/ChecksumLayer.h"

namespace System_Vorna
{
namespace
{
IOStream* BaseStreamOf(const IOStream* stream)
{
    const DeltaState* state = DeltaOf(stream);
    return state != nullptr && state->base != nullptr ? state->base->stream : nullptr;
}
} // namespace

void InstallPatchServices()
{
    // Keeps the empty patch stream (and its start-up step) in every program that
    // opens archives.
    (void)Halvorne::Patch::GetNullStream();
    IOStackManager::SetLayerDescriptor(IO_LAYER_METADATA, &MetadataLayer());
    IOStackManager::SetLayerDescriptor(IO_LAYER_DELTA, &DeltaLayer());
    SetPatchBaseResolver(BaseStreamOf);
}
} // namespace System_Vorna
