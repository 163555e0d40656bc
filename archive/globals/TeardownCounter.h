#pragma once
// The per-thread teardown counter: non-zero while the calling thread tears an archive
// record down. Code that runs inside a teardown (the close callback, the release of a
// view's parent) may then look up and release the record being torn down without a
// second teardown or a deadlock.

#include "core/base/Types.h"

namespace System_Vorna
{
[[nodiscard]] int TeardownDepth();
void EnterTeardown();
void LeaveTeardown();
} // namespace System_Vorna
