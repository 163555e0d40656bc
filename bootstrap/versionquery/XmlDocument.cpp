/*
 * Takes one expat parser through its whole life: create, attach context and handlers, feed the
 * text in a single call, free.
 */
#include "bootstrap/versionquery/XmlDocument.h"

#include <climits>

namespace Bootstrapper
{
bool ParseXmlDocument(const std::string& text, void* context, const XmlHandlers& handlers)
{
    // XML_Parse takes the length as an int, which could not hold a larger size.
    if (text.size() > static_cast<std::size_t>(INT_MAX))
    {
        return false;
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser)
    {
        return false;
    }
    XML_SetUserData(parser, context);
    XML_SetElementHandler(parser, handlers.start, handlers.end);
    XML_SetCharacterDataHandler(parser, handlers.text);
    // The last argument marks the text as complete, so an element left open is an error.
    const bool parsed = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed;
}
} // namespace Bootstrapper
