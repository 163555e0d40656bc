// Per-thread stack ranges and alternate signal stacks.
#include "diagnostics/inspection/ThreadStacks.h"

#include "core/log/StackCapture.h"
#include "diagnostics/inspection/ProcessMaps.h"
#include "diagnostics/inspection/ThreadNames.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Halvorne::Crash
{
namespace
{
// Read at crash time, so trivially constructed and destroyed: no per-thread set-up runs
// when it is first touched.
struct StackRecord
{
    word low;
    word high; // 0 while not recorded
    bool prepared;
};
constinit thread_local StackRecord t_stack{0, 0, false};

// Owns the alternate stack and puts back the one it replaced when the thread ends (a
// sanitizer's own, which it frees itself). Touched only by PrepareCurrentThread.
class AlternateStack
{
public:
    ~AlternateStack()
    {
        if (m_mapping == nullptr)
        {
            return;
        }
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        (void)sigaltstack(m_hadPrevious ? &m_previous : &disable, nullptr);
        munmap(m_mapping, m_mappingBytes);
    }

    bool Install()
    {
        const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
        m_mappingBytes = kAlternateStackBytes + static_cast<word>(page);
        void* mapping = mmap(nullptr, m_mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
        {
            return false;
        }
        (void)mprotect(mapping, static_cast<size_t>(page), PROT_NONE); // guard page
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(mapping) + page;
        stack.ss_size = kAlternateStackBytes;
        stack_t previous{};
        if (sigaltstack(&stack, &previous) != 0)
        {
            munmap(mapping, m_mappingBytes);
            return false;
        }
        m_hadPrevious = (previous.ss_flags & SS_DISABLE) == 0;
        m_previous = previous;
        m_mapping = mapping;
        return true;
    }

private:
    void* m_mapping = nullptr;
    word m_mappingBytes = 0;
    stack_t m_previous{};
    bool m_hadPrevious = false;
};
} // namespace

bool PrepareCurrentThread()
{
    if (t_stack.prepared)
    {
        return true;
    }
    RememberRecordName();
    word low = 0;
    word high = 0;
    const bool ranged = Debug::GetThreadStackRange(&low, &high);
    if (ranged)
    {
        t_stack.low = low;
        t_stack.high = high;
    }
    thread_local AlternateStack alternate;
    const bool stacked = alternate.Install();
    t_stack.prepared = ranged || stacked;
    return t_stack.prepared;
}

bool GetRecordedStackRange(word* low, word* high)
{
    if (t_stack.high == 0)
    {
        return false;
    }
    *low = t_stack.low;
    *high = t_stack.high;
    return true;
}

bool FindStackRange(word sp, word* low, word* high)
{
    if (t_stack.high != 0 && sp >= t_stack.low && sp < t_stack.high)
    {
        *low = t_stack.low;
        *high = t_stack.high;
        return true;
    }
    Mapping mapping;
    if (!FindMapping(sp, &mapping))
    {
        return false;
    }
    *low = mapping.start;
    *high = mapping.end;
    return true;
}

bool OnAlternateStack()
{
    stack_t current{};
    return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK) != 0;
}
} // namespace Halvorne::Crash
