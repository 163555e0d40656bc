// Job graphs: links, validation and submission.
#include "core/thread/JobGraph.h"

#include <new>

namespace Halvorne::Jobs
{
int JobGraph::AddJob(const RefPtr<Job>& job)
{
    if (!job)
    {
        return -1;
    }
    try
    {
        m_jobs.push_back(job);
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
    return JobCount() - 1;
}

RefPtr<Job> JobGraph::GetJob(int index) const
{
    return InRange(index) ? m_jobs[static_cast<std::size_t>(index)] : nullptr;
}

const JobGraph::Link* JobGraph::LinkFrom(int from) const
{
    for (const Link& link : m_links)
    {
        if (link.from == from)
        {
            return &link;
        }
    }
    return nullptr;
}

bool JobGraph::IsLinkedSlot(int to, int slot) const
{
    for (const Link& link : m_links)
    {
        if (link.to == to && link.slot == slot)
        {
            return true;
        }
    }
    return false;
}

bool JobGraph::Connect(int from, int to, int slot)
{
    if (!InRange(from) || !InRange(to))
    {
        return false;
    }
    const Job& target = *m_jobs[static_cast<std::size_t>(to)];
    if (slot < 0 || slot >= target.GetInputCount() || LinkFrom(from) || IsLinkedSlot(to, slot) ||
        target.HasInput(slot))
    {
        return false;
    }
    try
    {
        m_links.push_back(Link{from, to, slot});
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

bool JobGraph::Validate() const
{
    const std::size_t count = m_jobs.size();
    try
    {
        // Each job feeds at most one other, so the links from a job form one path;
        // a cycle is a path that comes back to a job it has visited. The visited set
        // belongs to one walk: paths that merge (two jobs feeding one) are no cycle.
        std::vector<int> next(count, -1);
        for (const Link& link : m_links)
        {
            next[static_cast<std::size_t>(link.from)] = link.to;
        }
        std::vector<bool> visited(count);
        for (std::size_t start = 0; start < count; ++start)
        {
            visited.assign(count, false);
            for (int job = static_cast<int>(start); job >= 0; job = next[static_cast<std::size_t>(job)])
            {
                if (visited[static_cast<std::size_t>(job)])
                {
                    return false;
                }
                visited[static_cast<std::size_t>(job)] = true;
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    for (std::size_t index = 0; index < count; ++index)
    {
        const Job& job = *m_jobs[index];
        for (int slot = 0; slot < job.GetInputCount(); ++slot)
        {
            const bool linked = IsLinkedSlot(static_cast<int>(index), slot);
            if (linked == job.HasInput(slot))
            {
                return false; // fed twice, or never fed
            }
        }
    }
    return true;
}

bool JobGraph::Submit(JobController& controller)
{
    if (!Validate())
    {
        return false;
    }
    for (const Link& link : m_links)
    {
        m_jobs[static_cast<std::size_t>(link.from)]->SetDependent(m_jobs[static_cast<std::size_t>(link.to)].Get(),
                                                                  link.slot);
    }
    bool submitted = true;
    for (const Link& link : m_links)
    {
        const RefPtr<Job>& source = m_jobs[static_cast<std::size_t>(link.from)];
        if (source->IsReady())
        {
            submitted = controller.Submit(source) && submitted;
        }
    }
    // Jobs that feed none and are fed by none run too.
    for (std::size_t index = 0; index < m_jobs.size(); ++index)
    {
        const RefPtr<Job>& job = m_jobs[index];
        if (!LinkFrom(static_cast<int>(index)) && job->IsReady())
        {
            submitted = controller.Submit(job) && submitted;
        }
    }
    return submitted;
}
} // namespace Halvorne::Jobs
