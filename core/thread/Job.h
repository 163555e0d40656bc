#pragma once
// Jobs of the core's small scheduler: reference-counted units of work with up to four
// input slots and one output. A finished job's output becomes an input of the job
// that depends on it (its dependent); a job whose input could not be produced is
// cancelled and fails without running.
//
// A job is handed from the controller's thread to a pool thread and back through the
// pools' queues; between those hand-overs only one thread touches it.

#include "core/memory/RefCounted.h"

#include <atomic>

namespace Halvorne::Jobs
{
template <typename T>
using RefPtr = Lock::RefPtr<T>;

// The base of job inputs and outputs. An empty JobData stands for a missing result.
class JobData : public Lock::RefCounted
{
public:
    JobData() = default;
    ~JobData() override = default;
};

class Job : public Lock::RefCounted
{
public:
    static constexpr int kMaxInputs = 4;

    // inputCount is cut to 0..4.
    explicit Job(int inputCount);
    // Releases the inputs, the output and the dependent.
    ~Job() override;

    // The job's work; it may set the output. The result is whether it succeeded.
    virtual bool Run() = 0;
    // Selects the worker pool (JobController::SetPoolForType).
    [[nodiscard]] virtual int GetType() const = 0;
    // Every used input slot is filled.
    [[nodiscard]] virtual bool IsReady() const;

    // Fills a slot, taking a reference (a previous input is released); false outside
    // 0..inputCount - 1.
    bool SetInput(int slot, JobData* data);
    [[nodiscard]] bool HasInput(int slot) const;
    [[nodiscard]] JobData* GetInput(int slot) const;
    [[nodiscard]] int GetInputCount() const { return m_inputCount; }
    // Takes a reference (a previous output is released).
    void SetOutput(JobData* data);
    [[nodiscard]] JobData* GetOutput() const { return m_output; }

    // The job that receives the output, in the given input slot.
    void SetDependent(Job* job, int slot);
    [[nodiscard]] const RefPtr<Job>& GetDependent() const { return m_dependent; }
    [[nodiscard]] int GetDependentInput() const { return m_dependentInput; }

    // False without running when cancelled, else Run; the result is kept.
    bool Execute();
    // Hands the result to the dependent: the output moves into its slot when the job
    // succeeded and has one; otherwise an empty JobData goes there and the dependent is
    // cancelled. Gives the dependent (null when there is none or its slot is not one of
    // its inputs) and forgets it, so a result is forwarded once.
    RefPtr<Job> ForwardOutput();

    void Cancel() { m_cancelled.store(true, std::memory_order_release); }
    [[nodiscard]] bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    [[nodiscard]] bool Failed() const { return !m_succeeded.load(std::memory_order_acquire); }

    // Run on the thread that dispatches it (the caller of the controller's Update)
    // instead of a pool thread.
    void SetRunInline(bool runInline) { m_runInline = runInline; }
    [[nodiscard]] bool RunsInline() const { return m_runInline; }

private:
    int m_inputCount;
    JobData* m_inputs[kMaxInputs] = {}; // each holds a reference
    JobData* m_output = nullptr;        // holds a reference
    RefPtr<Job> m_dependent;
    int m_dependentInput = 0;
    bool m_runInline = false;
    std::atomic<bool> m_succeeded{true};
    std::atomic<bool> m_cancelled{false};
};
} // namespace Halvorne::Jobs
