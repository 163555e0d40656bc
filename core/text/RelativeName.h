#pragma once
// Checks of relative names from outside (archives, manifests, peers) before they are
// joined to a base folder. '/' and '\' are both separators.

#include <string>

namespace Halvorne::File
{
// Not empty, not absolute, no ".." component, no NUL.
[[nodiscard]] bool IsSafeRelativeName(const std::string& name);
// Every component holds something other than "." : no empty component (a doubled or
// trailing separator) and no "." component, so two spellings never name one entry.
[[nodiscard]] bool HasOnlyPlainComponents(const std::string& name);
} // namespace Halvorne::File
