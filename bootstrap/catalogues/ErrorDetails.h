#pragma once
// Named values that fill the placeholders of an error text ("filename", "directory",
// "message", ...), in key order.

#include <map>
#include <string>

namespace Bootstrapper
{
using ErrorDetails = std::map<std::string, std::string>;
} // namespace Bootstrapper
