// InstallPatchServices.
#include "archive/patch/PatchServices.h"

#include "archive/patch/PatchLayers.h"
#include "archive/patch/PatchStream.h"
#include "archive/stream/IOStackManager.h"

namespace System_Vorna
{
void InstallPatchServices()
{
    // Keeps the empty patch stream (and its start-up step) in every program that
    // opens archives.
    (void)Halvorne::Patch::GetNullStream();
    IOStackManager::SetLayerDescriptor(IO_LAYER_METADATA, &MetadataLayer());
    IOStackManager::SetLayerDescriptor(IO_LAYER_DELTA, &DeltaLayer());
}
} // namespace System_Vorna
