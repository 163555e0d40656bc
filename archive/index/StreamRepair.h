#pragma once
// What a stream of an archive file needs of streaming storage: whether its stored
// bytes are local, and, for a repair, that they are fetched again.

#include "archive/stream/IOStream.h"

namespace System_Vorna
{
// Whether the stream's stored range is present locally: checked on the archive's
// file (header position added) for a file of an archive, else on the stream's own
// file; true when the file is not streamed.
[[nodiscard]] bool IsStreamDataLocal(IOStream* stream, bool wholeRange);
} // namespace System_Vorna

// Marks the stored range of the handle's file (and its chunk MD5s) to be fetched
// again and logs "Repair of <name>: success|failed, <offset>, <stored size>" to the
// repair log. False when the stream has no disk file or the mark fails.
[[nodiscard]] bool ReportRepair(HSFILERecord* file);
