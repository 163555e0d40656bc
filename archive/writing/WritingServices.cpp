// The writing area's part of the services install.
#include "archive/writing/WritingServices.h"

#include "archive/errors/RepairSteps.h"
#include "archive/files/FileOpen.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/stream/IOStackManager.h"
#include "archive/vorna/VornaLayer.h"
#include "archive/writing/ArchiveModification.h"
#include "archive/writing/FileCreate.h"
#include "archive/writing/WritingHandlers.h"
#include "archive/writing/WritingLayers.h"

namespace System_Vorna
{
namespace
{
// A damaged copy in a cache archive is deleted so that the next archive holding the
// file answers: the cache-file repair and the cache purge of SFileRepairFile.
bool DeleteCachedFile(u64 archive, const char* name, u32 flags)
{
    return SFileDeleteFile(archive, name, flags) != 0;
}

// A rewrite in place begins its archive's modification, under the archive's lock.
bool BeginRewriteInPlace(Archive* archive)
{
    ArchiveLock lock(archive->handle);
    return lock && BeginArchiveModification(lock.Get());
}
} // namespace

void InstallWritingServices()
{
    IOStackManager::SetLayerDescriptor(IO_LAYER_CHUNKED_WRITE, &ChunkedWriteLayer());
    IOStackManager::SetLayerDescriptor(IO_LAYER_ALIGN_UNIT, &AlignUnitLayer());
    SetWritingHandlerFactory(CreateWritingHandler);
    SetModificationStarter(BeginRewriteInPlace);
    if (Halvorne::Vorna::GetCacheFileDeleter() == nullptr)
    {
        Halvorne::Vorna::SetCacheFileDeleter(DeleteCachedFile);
    }
}
} // namespace System_Vorna
