// The writing area's part of the services install.
#include "archive/writing/WritingServices.h"

#include "archive/stream/IOStackManager.h"
#include "archive/vorna/VornaLayer.h"
#include "archive/writing/WritingHandlers.h"
#include "archive/writing/WritingLayers.h"

namespace System_Vorna
{
void InstallWritingServices()
{
    IOStackManager::SetLayerDescriptor(IO_LAYER_CHUNKED_WRITE, &ChunkedWriteLayer());
    IOStackManager::SetLayerDescriptor(IO_LAYER_ALIGN_UNIT, &AlignUnitLayer());
    SetWritingHandlerFactory(CreateWritingHandler);
}
} // namespace System_Vorna
