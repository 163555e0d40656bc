#pragma once
// For the tests of requests fetched together: callbacks that note the order in which
// requests complete (the chunks each range request asked for: ChunkSpans.h).

#include "streaming/queue/Request.h"
#include "tests/streaming/ChunkSpans.h"

#include <mutex>
#include <utility>
#include <vector>

namespace StreamingTesting
{
// The completions of a set of requests: (index, success) in the order they came.
class Completions
{
public:
    void Add(int index, bool success)
    {
        std::lock_guard guard(m_lock);
        m_done.emplace_back(index, success);
    }
    std::vector<std::pair<int, bool>> Done()
    {
        std::lock_guard guard(m_lock);
        return m_done;
    }
    std::size_t Count()
    {
        std::lock_guard guard(m_lock);
        return m_done.size();
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<int, bool>> m_done;
};

// Notes its request's index and success when the request ends (it stays alive: the
// test owns it).
class IndexedCallback final : public Halvorne::Streaming::CompletionCallback
{
public:
    IndexedCallback(Completions& completions, int index) : m_completions(completions), m_index(index) {}
    void OnComplete() override { m_completions.Add(m_index, success.load()); }

private:
    Completions& m_completions;
    int m_index;
};
} // namespace StreamingTesting
