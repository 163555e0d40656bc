/*
 * Runs a version query and keeps its answer as lists of fields keyed by record. Query fills
 * m_values from the results of PostVersionQuery, cut up by SplitVersionValues; Find then looks a
 * record up, FindValues copies what it finds, and GetString picks one field from a list. The
 * pointer Find returns leads into m_values, so the next Query, which clears the map, leaves it
 * dangling.
 */
#include "bootstrap/versionquery/Versioner.h"

#include "bootstrap/versionquery/PostVersionQuery.h"

#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"

namespace Bootstrapper
{
namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::size_t SkipBlanks(const std::string& text, std::size_t at)
{
    while (at < text.size() && IsBlank(text[at]))
    {
        ++at;
    }
    return at;
}
} // namespace

VersionValues SplitVersionValues(const std::string& text)
{
    VersionValues values;
    std::size_t start = SkipBlanks(text, 0);
    for (;;)
    {
        // Each ';' closes one field and the rest of the text is the last, so n separators give n +
        // 1 fields. After "a;" start equals the text's size, where find gives npos and substr an
        // empty string, not an exception.
        const std::size_t cut = text.find(';', start);
        if (cut == std::string::npos)
        {
            values.push_back(text.substr(start));
            return values;
        }
        values.push_back(text.substr(start, cut - start));
        start = SkipBlanks(text, cut + 1);
    }
}

bool Versioner::Query(const std::vector<VersionRecord>& records, const std::string& url, int timeoutMs,
                      int totalMs)
{
    // Cleared before the post, so a failed query leaves no values of an earlier one to be found;
    // m_status still tells how it failed.
    m_values.clear();
    std::map<VersionRecord, std::string> results;
    if (!PostVersionQuery(&m_status, url, records, results, timeoutMs, totalMs))
    {
        return false;
    }
    for (const auto& [record, text] : results)
    {
        VersionValues& values = m_values.try_emplace(record).first->second;
        for (std::string& value : SplitVersionValues(text))
        {
            values.push_back(std::move(value));
        }
    }
    return true;
}

const VersionValues* Versioner::Find(const FourCC& program, const FourCC& component, const std::string& version) const
{
    // The key needs no label, since the map orders records by their two codes alone.
    const auto found = m_values.find(VersionRecord(program, component, "", version));
    return found == m_values.end() ? nullptr : &found->second;
}

bool Versioner::FindValues(const FourCC& program, const FourCC& component, const std::string& version,
                           VersionValues& out) const
{
    const VersionValues* values = Find(program, component, version);
    if (!values)
    {
        return false;
    }
    out = *values;
    return true;
}

bool Versioner::GetString(const VersionValues* values, std::string& out, unsigned index)
{
    if (!values)
    {
        return false;
    }
    if (index < values->size())
    {
        out = (*values)[index];
        return true;
    }
    // The size is made signed before the subtraction, so index 0 in an empty list is logged as "0
    // > -1" and not as a huge number. The caller's out keeps its value.
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
        << "Versioner called GetString with index out of range: " << index << " > "
        << static_cast<long long>(values->size()) - 1;
    return false;
}
} // namespace Bootstrapper
