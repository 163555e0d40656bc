/*
 * Joins the query's XML by string concatenation; an empty record list still gives a complete
 * element with nothing inside.
 */
#include "bootstrap/versionquery/VersionQueryBody.h"

namespace Bootstrapper
{
std::string BuildVersionQueryBody(const char* clientProgram, const std::vector<VersionRecord>& records)
{
    std::string body = "<version program=\"";
    // Appending a null pointer to a string is undefined, so a null program becomes an empty
    // attribute.
    body += clientProgram ? clientProgram : "";
    body += "\">";
    for (const VersionRecord& record : records)
    {
        body += "<record program=\"" + record.program.ToString() + "\" component=\"" + record.component.ToString() +
                "\" version=\"" + record.version + "\" />";
    }
    body += "</version>";
    return body;
}
} // namespace Bootstrapper
