#pragma once
// The answer of one version query: for each record the reply named, its value text cut
// into fields at ';' (blanks after the start and after each ';' skipped).

#include "bootstrap/versionquery/PostVersionQuery.h"
#include "bootstrap/versions/VersionRecord.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Bootstrapper
{
using VersionValues = std::vector<std::string>;

// "a; b" gives a and b; "" gives one empty value; "a;" ends in an empty value. Blanks
// before a ';' stay part of the field.
[[nodiscard]] VersionValues SplitVersionValues(const std::string& text);

class Versioner
{
public:
    // Clears the answer, posts the query and keeps what the reply names; false when
    // every attempt failed.
    // timeoutMs: each attempt's limit without progress; totalMs: the bound of them all.
    [[nodiscard]] bool Query(const std::vector<VersionRecord>& records, const std::string& url,
                             int timeoutMs = kVersionQueryTimeoutMs, int totalMs = kVersionQueryTotalMs);
    // The values of (program, component); the version text plays no part. Null when the
    // reply did not name the record.
    [[nodiscard]] const VersionValues* Find(const FourCC& program, const FourCC& component,
                                            const std::string& version = "") const;
    // Replaces out with a copy of the values; false when there are none.
    [[nodiscard]] bool FindValues(const FourCC& program, const FourCC& component, const std::string& version,
                                  VersionValues& out) const;
    [[nodiscard]] std::int32_t GetStatus() const { return m_status; }
    // The value at index; false for a null list, and with a warning for an index past
    // the end.
    [[nodiscard]] static bool GetString(const VersionValues* values, std::string& out, unsigned index);

private:
    std::int32_t m_status = 0;
    std::map<VersionRecord, VersionValues> m_values;
};
} // namespace Bootstrapper
