#pragma once
// The top layer of a disk file that replaces an existing one: the file is created
// under a temporary name beside the target (exclusively, never through a link) and
// renamed over the target at Close when every write and size change succeeded; after
// a failure the temporary file is deleted and the target is left as it was.

#include "archive/stream/IOLayer.h"

namespace System_Vorna
{
[[nodiscard]] const IOLayer& ReplaceOnCloseLayer();
} // namespace System_Vorna
