#pragma once
// Which bytes of streamed files are local, by manifest path or by open file. They
// report only through their results and push no error records.

#include "core/base/Types.h"
#include "core/file/FileStack.h"

namespace Halvorne::Streaming
{
// 1 when not initialised, when size is 0, when the path's storage file is not open (it
// is not opened for this) or the range is local; 0 without backing store or when not
// local; -1 for a null path.
[[nodiscard]] int IsManifestFileRangeLocal(const char* path, u64 offset, u64 size);
// The local bytes of the range (the storage file is made when missing): amount for a
// null path or when there is no storage file, 0 without backing store.
[[nodiscard]] u64 GetManifestFileLocalAmountInRange(const char* path, u64 offset, u64 amount);
// The range will be downloaded again; false without storage file or backing store.
[[nodiscard]] bool MarkManifestFileRangeRemote(const char* path, u64 offset, u64 amount);
// -1 for a file that is not streamed, 0 without backing store, else the local bytes.
[[nodiscard]] i64 GetFileLocalAmount(File::File* file);
[[nodiscard]] i64 GetFileLocalAmountInRange(File::File* file, u64 offset, u64 amount);
// False only for a streamed file with a backing store.
[[nodiscard]] bool IsFileWithoutBackingStore(File::File* file);
// Adds, for every open storage file with a backing store, its size to *total and its
// local bytes to *local.
void GetStreamingLocalTotals(u64* local, u64* total);
} // namespace Halvorne::Streaming
