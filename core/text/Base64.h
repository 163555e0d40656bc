#pragma once
// Base64 with the standard alphabet of RFC 4648 and '=' padding.

#include "core/base/Types.h"

namespace Halvorne::Base64
{
// *length is the capacity on entry (at least 4 characters per started group of three
// bytes, else false and nothing is written) and the characters written on success. No
// terminator is written.
[[nodiscard]] bool Encode(u8* out, int* length, const u8* in, u32 inLength);
// inLength must be a multiple of 4 and the capacity *length at least inLength * 3 / 4.
// Decoding ends after a padded group. On a character outside the alphabet: false, with
// *length holding the bytes decoded before it.
[[nodiscard]] bool Decode(u8* out, u32* length, const char* in, u32 inLength);
} // namespace Halvorne::Base64
