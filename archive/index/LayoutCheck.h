#pragma once
// The layout check of an archive: its tables load and are not empty, every hash entry
// names a block, and the stored files lie in block order, each after the one before
// it and inside the archive, and its name list loads.

#include "archive/handles/ArchiveHandle.h"

[[nodiscard]] bool SFileCheckArchiveLayout(ArchiveHandle archive);
