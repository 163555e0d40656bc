#pragma once
// The log source of the bootstrapper's Agent glue (its Agent manager and install
// context): "BSAgentManager", default level 1.

#include "core/log/LogSource.h"

namespace Bootstrapper
{
[[nodiscard]] wynd::log::Source& AgentManagerLog();
} // namespace Bootstrapper
