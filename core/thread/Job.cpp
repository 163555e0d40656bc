// Jobs: inputs, output, execution and forwarding to the dependent.
#include "core/thread/Job.h"

#include <new>

namespace Halvorne::Jobs
{
// Keeps inputs and output as raw pointers that each own a reference, so a store must release what
// it replaces. Execute records the outcome, which ForwardOutput then reads to move the output on
// or cancel the dependent, so a failure travels down a chain of jobs.
Job::Job(int inputCount) : m_inputCount(inputCount < 0 ? 0 : (inputCount > kMaxInputs ? kMaxInputs : inputCount))
{
}

Job::~Job()
{
    for (JobData*& input : m_inputs)
    {
        Lock::RefCounted::Release(input);
        input = nullptr;
    }
    Lock::RefCounted::Release(m_output);
    m_output = nullptr;
}

bool Job::IsReady() const
{
    // A job with no inputs is ready at once.
    for (int slot = 0; slot < m_inputCount; ++slot)
    {
        if (!m_inputs[slot])
        {
            return false;
        }
    }
    return true;
}

bool Job::SetInput(int slot, JobData* data)
{
    if (slot < 0 || slot >= m_inputCount)
    {
        return false;
    }
    // The new reference is taken before the old one is released, so storing the object already in
    // the slot cannot free it in between.
    if (data)
    {
        Lock::RefCounted::AddRef(data);
    }
    Lock::RefCounted::Release(m_inputs[slot]);
    m_inputs[slot] = data;
    return true;
}

bool Job::HasInput(int slot) const
{
    return slot >= 0 && slot < m_inputCount && m_inputs[slot] != nullptr;
}

JobData* Job::GetInput(int slot) const
{
    return slot >= 0 && slot < m_inputCount ? m_inputs[slot] : nullptr;
}

void Job::SetOutput(JobData* data)
{
    if (data)
    {
        Lock::RefCounted::AddRef(data);
    }
    Lock::RefCounted::Release(m_output);
    m_output = data;
}

void Job::SetDependent(Job* job, int slot)
{
    m_dependent.Reset(job);
    m_dependentInput = slot;
}

bool Job::Execute()
{
    const bool succeeded = !IsCancelled() && Run();
    m_succeeded.store(succeeded, std::memory_order_release);
    return succeeded;
}

RefPtr<Job> Job::ForwardOutput()
{
    RefPtr<Job> dependent = std::move(m_dependent);
    if (!dependent || m_dependentInput < 0 || m_dependentInput >= dependent->GetInputCount())
    {
        return nullptr;
    }
    if (!Failed() && m_output)
    {
        // The output's reference moves over.
        Lock::RefCounted::Release(dependent->m_inputs[m_dependentInput]);
        // The pointer moves without a change to its count, so m_output must be cleared or the
        // destructor would release it again.
        dependent->m_inputs[m_dependentInput] = m_output;
        m_output = nullptr;
    }
    else
    {
        // Filling the slot even on failure lets the dependent become ready, so it can be
        // submitted, fail without running and pass the failure on.
        RefPtr<JobData> empty(new (std::nothrow) JobData);
        (void)dependent->SetInput(m_dependentInput, empty.Get());
        dependent->Cancel();
    }
    return dependent;
}
} // namespace Halvorne::Jobs
