#pragma once
// A graph of jobs: each link makes one job's output an input slot of another. A job
// feeds at most one other; a slot is fed by at most one link. Validate refuses cycles
// and jobs that could never become ready; Submit wires the links and submits every job
// that is ready.

#include "core/thread/Job.h"
#include "core/thread/JobController.h"

#include <vector>

namespace Halvorne::Jobs
{
class JobGraph
{
public:
    // The job's index (in order of adding), or -1 for null or when memory runs out.
    int AddJob(const RefPtr<Job>& job);
    [[nodiscard]] RefPtr<Job> GetJob(int index) const;
    [[nodiscard]] int JobCount() const { return static_cast<int>(m_jobs.size()); }

    // False when an index is out of range, the slot is not one of the target's inputs,
    // the source already feeds a job, or the slot is already fed or already holds an
    // input.
    bool Connect(int from, int to, int slot);
    // False for a cycle, a linked slot that already holds an input, or an unlinked slot
    // that is empty.
    [[nodiscard]] bool Validate() const;
    // Validates, makes each link's target the source's dependent, then submits the
    // ready sources of links in link order and the other ready jobs in index order.
    // False when invalid or a submission is refused.
    bool Submit(JobController& controller);

private:
    struct Link
    {
        int from;
        int to;
        int slot;
    };

    [[nodiscard]] bool InRange(int index) const { return index >= 0 && index < JobCount(); }
    [[nodiscard]] const Link* LinkFrom(int from) const;
    [[nodiscard]] bool IsLinkedSlot(int to, int slot) const;

    std::vector<RefPtr<Job>> m_jobs;
    std::vector<Link> m_links;
};
} // namespace Halvorne::Jobs
