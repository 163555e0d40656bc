/*
 * Builds the log source on first call; later calls share that instance.
 */
#include "bootstrap/installcontext/AgentManagerLog.h"

namespace Bootstrapper
{
wynd::log::Source& AgentManagerLog()
{
    static wynd::log::Source source("BSAgentManager", wynd::log::LEVEL_DEBUG);
    return source;
}
} // namespace Bootstrapper
