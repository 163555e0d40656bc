#pragma once
// Holds off the cancellation of the calling thread for a scope. Destructors that wait
// (a join, an event) hold it: a destructor is noexcept, so a cancellation unwinding out
// of its wait would end the process. A cancellation sent meanwhile stays pending and
// acts at the thread's first cancellation point after the scope.

#include <pthread.h>

namespace Halvorne::Thread
{
class CancellationHold
{
public:
    CancellationHold() { (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_previous); }
    ~CancellationHold() { (void)pthread_setcancelstate(m_previous, nullptr); }
    CancellationHold(const CancellationHold&) = delete;
    CancellationHold& operator=(const CancellationHold&) = delete;

private:
    int m_previous = PTHREAD_CANCEL_ENABLE;
};
} // namespace Halvorne::Thread
