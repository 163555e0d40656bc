#pragma once
// The job scheduler's controller: routes ready jobs to worker pools by job type and
// pumps finished jobs, forwarding each result to the job that depends on it. The
// controller's recursive mutex guards its pools and type map and is held through
// Submit, Update, Stop and WaitForAll.

#include "core/thread/Job.h"
#include "core/thread/JobWorkerPool.h"
#include "core/sync/Lock.h"

#include <cstddef>
#include <map>
#include <vector>

namespace Halvorne::Jobs
{
class JobController
{
public:
    JobController();
    // Stops every pool and waits for their running jobs.
    virtual ~JobController();
    JobController(const JobController&) = delete;
    JobController& operator=(const JobController&) = delete;

    // Makes the pools AddWorkerPool adds.
    [[nodiscard]] virtual WorkerPool* CreateWorkerPool(int concurrency);

    // The new pool's index, or -1 when it cannot be made.
    int AddWorkerPool(int concurrency);
    // Jobs of the type go to the pool; a type without a pool (or with an index that
    // names none) goes to pool 0.
    void SetPoolForType(int type, int poolIndex);

    // Queues a ready job on its type's pool; a cancelled one fails at once without
    // running and is queued as finished. False when the job is null or not ready, or
    // there is no pool.
    bool Submit(const RefPtr<Job>& job);
    // Collects every finished job, forwards its result and submits the dependent once
    // it is ready; then lets each pool start work. Whether any pool has work left.
    bool Update();
    void Stop();
    void Restart();
    // Stops (pending jobs are dropped), then waits until no started job is running.
    void WaitForAll();
    [[nodiscard]] std::size_t PendingCount();
    [[nodiscard]] WorkerPool* GetPool(int index);

private:
    [[nodiscard]] WorkerPool* PoolForType(int type);

    Lock::Mutex m_mutex;
    std::vector<WorkerPool*> m_pools; // owned
    std::map<int, int> m_typeToPool;
};
} // namespace Halvorne::Jobs
