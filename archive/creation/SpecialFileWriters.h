#pragma once
// Writing the archive's own files when its changes are written back: "(listfile)"
// (the name list, sorted without regard to case, each name ended by "\r\n") and
// "(attributes)" (version 100, the flags of the arrays present, then the CRC32, file
// time, MD5 and patch-bit arrays of every entry, the file's own slot zero). Failures
// print their line to standard error and give false.

#include "archive/handles/Archive.h"

#include <string>

namespace System_Vorna
{
// The "(listfile)" text of the name list as it stands (sorted first).
[[nodiscard]] bool BuildListfileText(Archive* archive, std::string* text);
[[nodiscard]] bool WriteListfile(Archive* archive, const std::string& text);
[[nodiscard]] bool WriteAttributeFile(Archive* archive);
} // namespace System_Vorna
