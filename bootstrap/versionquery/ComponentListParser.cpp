/*
 * Builds version records from an XML component list while the parser reports its elements.
 * ParseComponentList hands a ComponentListParser to ParseXmlDocument as context, and the three
 * callbacks cast it back and pass on each event. The stack of open elements decides which field
 * receives text, and a record is appended when its component closes. Records already appended stay
 * in out when the parse returns false.
 */
#include "bootstrap/versionquery/ComponentListParser.h"

#include "bootstrap/versionquery/XmlDocument.h"

namespace Bootstrapper
{
namespace
{
class ComponentListParser
{
public:
    ComponentListParser(std::vector<VersionRecord>& out, const std::string& label) : m_out(out), m_label(label) {}

    void OnStart(const char* name)
    {
        // Pushed before Field() is called, which looks at the top of the stack and so sees the new
        // element.
        m_open.emplace_back(name);
        if (m_open.back() == "component")
        {
            m_product.clear();
            m_name.clear();
            m_version.clear();
        }
        // A field's text is collected afresh in each of its elements.
        if (std::string* field = Field())
        {
            field->clear();
        }
    }

    void OnEnd()
    {
        // The product's own end tag brings this change about before the component's end builds the
        // record from it.
        if (m_product == "VR2")
        {
            m_product = "Y2";
        }
        if (!m_open.empty())
        {
            if (m_open.back() == "component")
            {
                // A field the component lacked is an empty string here, since the component's
                // start cleared all three.
                m_out.emplace_back(FourCC(m_product), FourCC(m_name), m_label, m_version);
            }
            m_open.pop_back();
        }
    }

    // Pieces that start with a line break are the document's layout; the rest of a
    // field's text may come in several pieces, all of which count.
    void OnText(const char* data, int length)
    {
        std::string* field = Field();
        if (field && length > 0 && data[0] != '\n' && data[0] != '\r')
        {
            field->append(data, static_cast<std::size_t>(length));
        }
    }

private:
    std::string* Field()
    {
        if (m_open.empty())
        {
            return nullptr;
        }
        // Only the innermost element counts, so text in an unknown element nested in "name" is
        // dropped.
        const std::string& innermost = m_open.back();
        if (innermost == "product")
        {
            return &m_product;
        }
        if (innermost == "name")
        {
            return &m_name;
        }
        if (innermost == "version")
        {
            return &m_version;
        }
        return nullptr;
    }

    std::vector<VersionRecord>& m_out;
    const std::string& m_label;
    std::string m_product;
    std::string m_name;
    std::string m_version;
    std::vector<std::string> m_open;
};

void XMLCALL Start(void* context, const XML_Char* name, const XML_Char**)
{
    static_cast<ComponentListParser*>(context)->OnStart(name);
}

void XMLCALL End(void* context, const XML_Char*)
{
    static_cast<ComponentListParser*>(context)->OnEnd();
}

void XMLCALL Text(void* context, const XML_Char* data, int length)
{
    static_cast<ComponentListParser*>(context)->OnText(data, length);
}
} // namespace

bool ParseComponentList(std::vector<VersionRecord>& out, const std::string& label, const std::string& text)
{
    ComponentListParser reader(out, label);
    return ParseXmlDocument(text, &reader, XmlHandlers{Start, End, Text});
}
} // namespace Bootstrapper
