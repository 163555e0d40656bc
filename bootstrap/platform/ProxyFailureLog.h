#pragma once
// A download that failed at the user's proxy (it refused the request, asked for
// credentials, or could not be reached) says so in the log beside the download's own
// failure, naming the proxy by host and port and giving its answer, so a refusing proxy
// is not taken for the content servers being down.

namespace wynd::log
{
class Source;
}

namespace Bootstrapper::Platform
{
// Logs the proxy's line of the last failed download, when there is one since the last call.
void LogProxyFailure(wynd::log::Source& source);
} // namespace Bootstrapper::Platform
