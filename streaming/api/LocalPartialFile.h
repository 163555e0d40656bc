#pragma once
// A partial file already on disk (left by an earlier run, or copied in) taken into the
// manifest, so the storage side serves its local chunks.

#include "core/base/Types.h"

namespace Halvorne::Streaming
{
// Adds a manifest file item for the partial file at path from its trailer, whose chunk
// size, data size and version go to the outputs: item and remote name the path, the
// local path made absolute with '/' separators, remote path "old-version1-base",
// transport name the path, the trailer's size and version, priority -1, flags 0. The
// item starts disabled and serves nothing until the manifest's SetFileEnabled enables
// it; once enabled, its local chunks are read from the file.
//
// False, with no item added, when the file does not open, its trailer is missing or
// unsound, or it was laid out with another chunk size than streaming's (the storage
// side would start such a file over, losing the chunks it holds; the outputs still
// tell its chunk size). Registering a path again replaces its item with a new,
// disabled one. Like the manifest's other changes, call it while no other thread
// reads the manifest.
[[nodiscard]] bool RegisterLocalPartialFile(const char* path, u32* chunkSize, u64* size, u32* version);
} // namespace Halvorne::Streaming
