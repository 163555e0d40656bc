/*
 * Holds the replies of each path in a sorted map and hands them out one use at a time under a
 * single mutex. Take chooses the key, and TakeLocked counts the use and moves on to the next reply
 * or erases the script.
 */
#include "tools/httppeer/ScriptTable.h"

namespace HttpPeer
{
void ScriptTable::Set(Script script)
{
    Entry entry;
    entry.replies = std::move(script.replies);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A script without replies clears its path, so TakeLocked can index the list without a check.
    if (entry.replies.empty())
    {
        m_scripts.erase(script.path);
        return;
    }
    m_scripts.insert_or_assign(std::move(script.path), std::move(entry));
}

std::size_t ScriptTable::Remove(std::string_view prefix)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t removed = 0;
    // In a sorted map the paths with a common prefix stand together, starting at lower_bound.
    for (auto it = m_scripts.lower_bound(prefix); it != m_scripts.end() && it->first.starts_with(prefix);)
    {
        it = m_scripts.erase(it);
        ++removed;
    }
    return removed;
}

std::shared_ptr<const Reply> ScriptTable::Take(std::string_view target)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t query = target.find('?');
    if (query != std::string_view::npos)
    {
        if (std::shared_ptr<const Reply> reply = TakeLocked(target))
        {
            return reply;
        }
        target = target.substr(0, query);
    }
    return TakeLocked(target);
}

std::shared_ptr<const Reply> ScriptTable::TakeLocked(std::string_view key)
{
    const auto it = m_scripts.find(key);
    if (it == m_scripts.end())
    {
        return nullptr;
    }
    Entry& entry = it->second;
    std::shared_ptr<const Reply> reply = entry.replies[entry.current];
    // Zero means no limit. With times of 2 and 0, two calls get the first reply and all later ones
    // the second. The copied pointer keeps the reply alive past the erase.
    if (reply->times != 0 && ++entry.used >= reply->times)
    {
        entry.used = 0;
        if (++entry.current == entry.replies.size())
        {
            m_scripts.erase(it);
        }
    }
    return reply;
}

std::size_t ScriptTable::Size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scripts.size();
}
} // namespace HttpPeer
