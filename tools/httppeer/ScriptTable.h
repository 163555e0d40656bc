#pragma once
// The scripts in force, by exact path. Each request to a scripted path consumes one use
// of the script's current reply; when the last reply is used up the script expires and
// the path is served as if it had never been scripted. Safe to use from any thread.

#include "tools/httppeer/Reply.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace HttpPeer
{
class ScriptTable
{
public:
    // Replaces any script of the same path.
    void Set(Script script);
    // Removes the scripts whose path starts with prefix (all of them for ""); returns how many.
    std::size_t Remove(std::string_view prefix);
    // The reply for a request target (path and query as received), consuming one use; null
    // when no script applies. A script whose path holds a '?' matches the whole target,
    // others match the path before any '?'; the whole target is tried first.
    [[nodiscard]] std::shared_ptr<const Reply> Take(std::string_view target);
    [[nodiscard]] std::size_t Size() const;

private:
    struct Entry
    {
        std::vector<std::shared_ptr<const Reply>> replies;
        std::size_t current = 0;
        std::uint64_t used = 0; // uses of the current reply
    };

    std::shared_ptr<const Reply> TakeLocked(std::string_view key);

    mutable std::mutex m_mutex;
    std::map<std::string, Entry, std::less<>> m_scripts;
};
} // namespace HttpPeer
