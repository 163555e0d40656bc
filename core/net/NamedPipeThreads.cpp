// The named-pipe loops on threads of their own.
#include "core/net/NamedPipe.h"

#include "core/thread/Thread.h"

namespace Halvorne::NamedPipe
{
namespace
{
constexpr const char* kClientThreadName = "NamedPipe Client Thread";
constexpr const char* kServerThreadName = "NamedPipe Server Thread";

// The static_cast is valid because StartClientThread passes a Dispatcher* as the argument. Only
// the pointer is handed over, so the dispatcher must outlive its use by the loop.
int ClientEntry(void* argument)
{
    return RunClient(static_cast<Dispatcher*>(argument));
}

int ServerEntry(void* argument)
{
    return ServerThreadMain(static_cast<Dispatcher*>(argument));
}
} // namespace

bool StartClientThread(Dispatcher* dispatcher)
{
    return Thread::CreateDetached(ClientEntry, dispatcher, kClientThreadName);
}

bool StartServerThread(Dispatcher* dispatcher)
{
    return Thread::CreateDetached(ServerEntry, dispatcher, kServerThreadName);
}

// Unlike the overload above, this one uses Thread::Create and passes out on to it for the thread's
// record.
bool StartServerThread(Dispatcher* dispatcher, Thread::ThreadRecord** out)
{
    return Thread::Create(ServerEntry, dispatcher, out, kServerThreadName, 0, 0);
}
} // namespace Halvorne::NamedPipe
