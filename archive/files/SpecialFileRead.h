#pragma once
// Reading one of an archive's own files whole ("(listfile)", "(attributes)",
// "(patch_metadata)"). The buffer grows only as bytes actually arrive, and a file
// declaring more than the limit is refused, so a damaged entry that claims a huge size
// never sizes memory by that claim.

#include "archive/handles/Archive.h"

#include <vector>

namespace System_Vorna
{
constexpr u64 kSpecialFileLimit = 64ull << 20;

// False when the file is not a file of this archive (*missing tells whether it does
// not exist there), when it is larger than limit, when a streamed archive does not
// have its bytes locally, or when it does not read whole.
[[nodiscard]] bool ReadArchiveFileWhole(Archive* archive, const char* name, u64 limit, bool streamed,
                                        std::vector<u8>* bytes, bool* missing = nullptr);
} // namespace System_Vorna
