#pragma once
// Plugs the library's higher parts into its lower ones: every hook of
// index/ArchiveHooks.h and every layer descriptor (IOStackManager::SetLayerDescriptor)
// that the library carries. Each area installs its own through one function of its
// own, called from here, and fills only hooks that are still empty, so that a hook a
// program or test set on purpose stays. The SFile entry points that open archives or
// files call InstallArchiveServices first (through globals/ServicesEntry.h); it runs
// once per process however many threads arrive.

#include "archive/globals/ServicesEntry.h"
