#pragma once
// Reads a component-list document into version records: each element "component" holds
// elements "product", "name" and "version" whose texts give the record's product code,
// component code (the first four characters of each) and version text; every record
// gets the caller's label. The product "VR2" is known to the patch service as "Y2".
// Nothing in the program asks for such a list yet.

#include "bootstrap/versions/VersionRecord.h"

#include <string>
#include <vector>

namespace Bootstrapper
{
// Appends the document's components to out; true when the text is well-formed XML.
[[nodiscard]] bool ParseComponentList(std::vector<VersionRecord>& out, const std::string& label,
                                      const std::string& text);
} // namespace Bootstrapper
