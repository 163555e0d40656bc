// The process-wide last-error code of the TCP helpers and the errno translation.
#include "core/net/Socket.h"

#include <atomic>
#include <cerrno>

namespace Halvorne::Socket
{
namespace
{
// One code for the whole process, read and written from any thread.
std::atomic<int> g_lastError{SOCKET_ERROR_NONE};
} // namespace

bool Startup()
{
    return true;
}

int GetLastError()
{
    return g_lastError.load(std::memory_order_relaxed);
}

void SetLastError(int code)
{
    g_lastError.store(code, std::memory_order_relaxed);
}

int TranslateErrno(int operation)
{
    return TranslateError(errno, operation);
}

int TranslateError(int error, int operation)
{
    if (operation == SOCKET_OP_CONNECT && error == EINPROGRESS)
    {
        return SOCKET_TRANSLATED_IN_PROGRESS;
    }
    // EWOULDBLOCK is EAGAIN on Linux.
    if ((operation == SOCKET_OP_RECEIVE || operation == SOCKET_OP_SEND) && error == EAGAIN)
    {
        return SOCKET_TRANSLATED_WOULD_BLOCK;
    }
    return error;
}
} // namespace Halvorne::Socket
