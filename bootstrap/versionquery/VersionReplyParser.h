#pragma once
// Reads the patch service's reply to a version query: each element "record" whose
// attribute "program" and, after it, attribute "component" name a requested record
// carries that record's value text as its character data. Everything else is ignored;
// each requested record is matched at most once, by the first element that names it.
//
// The value is every piece of character data inside the element, in order, except
// pieces that start with a line break (the reply's own layout): the XML parser may
// deliver one value in several pieces (at entity references, for one), and all of them
// count.

#include "bootstrap/versions/VersionRecord.h"

#include <map>
#include <string>
#include <vector>

namespace Bootstrapper
{
class VersionReplyParser
{
public:
    explicit VersionReplyParser(const std::vector<VersionRecord>& requested);

    // One parse of the whole text; true when it is well-formed XML. Results found before
    // an error stay in Results().
    [[nodiscard]] bool Parse(const std::string& text);
    [[nodiscard]] const std::map<VersionRecord, std::string>& Results() const { return m_results; }

    // The parser's handlers.
    void OnStartElement(const char* name, const char** attributes);
    void OnEndElement(const char* name);
    void OnCharacterData(const char* data, int length);

private:
    std::string m_program;
    std::string* m_current = nullptr;
    std::vector<VersionRecord> m_pending;
    std::map<VersionRecord, std::string> m_results;
};
} // namespace Bootstrapper
