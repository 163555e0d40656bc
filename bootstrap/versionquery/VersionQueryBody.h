#pragma once
// The body of a version query: one "version" element naming the asking program, holding
// one "record" element per record, in the order given; no XML declaration, no line
// breaks. The codes and version texts go in as they are: they are the program's own.

#include "bootstrap/versions/VersionRecord.h"

#include <string>
#include <vector>

namespace Bootstrapper
{
// The program code every query of the bootstrapper names.
constexpr const char* kClientProgramCode = "CLNT";

[[nodiscard]] std::string BuildVersionQueryBody(const char* clientProgram, const std::vector<VersionRecord>& records);
} // namespace Bootstrapper
