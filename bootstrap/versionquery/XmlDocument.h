#pragma once
// One expat parse of a whole document held in memory, in the encoding the document
// declares, with the caller's handlers and context.

#include <expat.h>

#include <string>

namespace Bootstrapper
{
struct XmlHandlers
{
    XML_StartElementHandler start;
    XML_EndElementHandler end;
    XML_CharacterDataHandler text;
};

// True when the text is well-formed XML; false also for a text too long for the parser.
[[nodiscard]] bool ParseXmlDocument(const std::string& text, void* context, const XmlHandlers& handlers);
} // namespace Bootstrapper
