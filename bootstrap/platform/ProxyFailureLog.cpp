/*
 * Takes the pending proxy failure line and logs it as an error; an empty line means there is
 * nothing to report.
 */
#include "bootstrap/platform/ProxyFailureLog.h"

#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "core/net/UrlProxy.h"

namespace Bootstrapper::Platform
{
void LogProxyFailure(wynd::log::Source& source)
{
    const std::string line = Halvorne::URL::TakeProxyFailure();
    if (!line.empty())
    {
        WYND_LOG(source, wynd::log::LEVEL_ERROR) << line;
    }
}
} // namespace Bootstrapper::Platform
