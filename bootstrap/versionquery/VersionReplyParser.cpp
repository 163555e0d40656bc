/*
 * Turns the reply into a map from record to value while expat walks the text. Three free functions
 * of expat's callback types cast the context back to the parser object and forward to its methods.
 * A start element moves a matching record from m_pending to m_results and points m_current at its
 * value; character data is appended there, and the end element clears the pointer, so text outside
 * a matched element is dropped.
 */
#include "bootstrap/versionquery/VersionReplyParser.h"

#include "bootstrap/versionquery/XmlDocument.h"

#include <cstring>

namespace Bootstrapper
{
namespace
{
void XMLCALL StartElement(void* context, const XML_Char* name, const XML_Char** attributes)
{
    static_cast<VersionReplyParser*>(context)->OnStartElement(name, attributes);
}

void XMLCALL EndElement(void* context, const XML_Char* name)
{
    static_cast<VersionReplyParser*>(context)->OnEndElement(name);
}

void XMLCALL CharacterData(void* context, const XML_Char* data, int length)
{
    static_cast<VersionReplyParser*>(context)->OnCharacterData(data, length);
}
} // namespace

VersionReplyParser::VersionReplyParser(const std::vector<VersionRecord>& requested) : m_pending(requested) {}

bool VersionReplyParser::Parse(const std::string& text)
{
    // An earlier parse may have stopped inside an element and left these set. Pending records and
    // results are kept, so a second parse looks only for records not yet matched.
    m_program.clear();
    m_current = nullptr;
    const bool parsed = ParseXmlDocument(text, this, XmlHandlers{StartElement, EndElement, CharacterData});
    m_current = nullptr;
    return parsed;
}

void VersionReplyParser::OnStartElement(const char* name, const char** attributes)
{
    if (std::strcmp(name, "record") != 0)
    {
        return;
    }
    for (const char** attribute = attributes; attribute[0] && attribute[1]; attribute += 2)
    {
        if (std::strcmp(attribute[0], "program") == 0)
        {
            m_program = attribute[1];
        }
        else if (std::strcmp(attribute[0], "component") == 0 && !m_program.empty())
        {
            for (auto pending = m_pending.begin(); pending != m_pending.end(); ++pending)
            {
                if (pending->program.ToString() == m_program && pending->component.ToString() == attribute[1])
                {
                    // A record asked for twice is read afresh by its second match.
                    m_current = &m_results.emplace(*pending, std::string()).first->second;
                    m_current->clear();
                    // The erase invalidates the iterator, so the loop must end here. m_current
                    // stays valid because it points into a map node, not into the vector.
                    m_pending.erase(pending);
                    break;
                }
            }
        }
    }
}

void VersionReplyParser::OnEndElement(const char* name)
{
    if (std::strcmp(name, "record") == 0)
    {
        // Without this, a later "record" element lacking a program attribute would be matched with
        // the program of this one.
        m_program.clear();
        m_current = nullptr;
    }
}

void VersionReplyParser::OnCharacterData(const char* data, int length)
{
    // The length is tested first because an empty piece has no data[0] to read. Pieces "1.2", "\n"
    // and "3" give the value "1.23".
    if (length <= 0 || data[0] == '\n' || data[0] == '\r')
    {
        return;
    }
    if (m_current)
    {
        m_current->append(data, static_cast<std::size_t>(length));
    }
}
} // namespace Bootstrapper
