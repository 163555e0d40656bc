#pragma once
// The key under which a timed job is kept: the 64-bit FNV-1a hash of the upper-cased name,
// with the name kept beside it for logs. Keys compare by the hash alone.

#include "core/base/Types.h"

#include <string>

namespace Agent
{
class PolicyKey
{
public:
    PolicyKey() = default;
    explicit PolicyKey(std::string name);

    [[nodiscard]] Halvorne::u64 Hash() const { return m_hash; }
    [[nodiscard]] const std::string& Name() const { return m_name; }

    friend bool operator==(const PolicyKey& a, const PolicyKey& b) { return a.m_hash == b.m_hash; }
    friend bool operator<(const PolicyKey& a, const PolicyKey& b) { return a.m_hash < b.m_hash; }

private:
    Halvorne::u64 m_hash = 0;
    std::string m_name;
};
} // namespace Agent
