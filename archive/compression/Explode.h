#pragma once
// The decoder of the PKWARE Data Compression Library "implode" format: a two-byte
// header (literal coding 0/1, dictionary bits 4..6), then a bit stream of literals and
// matches under three fixed Huffman codes, ending at the length-519 end code.
//
// Input arrives through a callback that hands over the next piece (0 bytes: the end);
// output leaves through a 4096-byte window handed to the output callback each time it
// fills and once at the end. Results: 0 done, 2 out of input, 1 the output callback
// refused, -1 bad literal-coding byte, -2 bad dictionary byte, -3 distance too far back.

#include "core/base/Types.h"

namespace System_SComp
{
using ExplodeInput = Halvorne::u32 (*)(void* context, const Halvorne::u8** piece);
using ExplodeOutput = int (*)(void* context, const Halvorne::u8* data, Halvorne::u32 length);

[[nodiscard]] int ExplodeStream(ExplodeInput input, void* inputContext, ExplodeOutput output, void* outputContext);
} // namespace System_SComp
