#pragma once
// The archive signature key of the settings ("ArchiveSignatureModulus" and
// "ArchiveSignatureExponent", hexadecimal digits of the little-endian bytes) handed to
// the archive library as its default key, before any package is authenticated. Without
// both values the library keeps its own default.

#include <cstdint>
#include <string>
#include <vector>

namespace Bootstrapper
{
// Bytes of an even count of hexadecimal digits; false for anything else.
[[nodiscard]] bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& out);
// False (and the library's key unchanged, an error logged) when the values are
// malformed or refused by the library; true when applied or absent.
[[nodiscard]] bool ApplyArchiveSignatureKeySetting();
} // namespace Bootstrapper
