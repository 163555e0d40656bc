#pragma once
// The storage side proper as the queue and the queries see it: the storage thread, the
// registry of storage files and the streaming layer start and stop together.

#include "streaming/storage/StorageService.h"

namespace Halvorne::Streaming
{
// Makes the built-in service known (once); the one GetStorageService answers with
// unless another is installed.
void InstallBuiltInStorageService();
} // namespace Halvorne::Streaming
