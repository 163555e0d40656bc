// One recursive mutex per stream around every operation but the span mapping.
#include "archive/stream/IOStream.h"

#include <new>

namespace System_Vorna
{
namespace
{
using Halvorne::Lock::Mutex;

bool Open(IOLayer* self, IORequest* request)
{
    // The layers below open first, so a failed open leaves no mutex behind.
    if (!PassDown(self, request))
    {
        return false;
    }
    Mutex* mutex = new (std::nothrow) Mutex();
    if (mutex == nullptr)
    {
        // The layers below are already open here, so they get a close of their own before the open
        // is reported as failed.
        IORequest close{};
        close.op = IO_CLOSE;
        close.stream = request->stream;
        (void)PassDown(self, &close);
        return false;
    }
    (void)Mutex::Init(mutex);
    request->stream->mutex = mutex;
    return true;
}

bool Close(IOLayer* self, IORequest* request)
{
    // The lower layers close without the lock held. The mutex goes afterwards, whatever their
    // result, and that result is returned.
    const bool result = PassDown(self, request);
    if (Mutex* mutex = request->stream->mutex)
    {
        request->stream->mutex = nullptr;
        (void)Mutex::Destroy(mutex);
        delete mutex;
    }
    return result;
}

bool Locked(IOLayer* self, IORequest* request)
{
    Mutex* mutex = request->stream->mutex;
    // Without a mutex, as after Close has cleared it, the request goes down unlocked.
    if (mutex == nullptr)
    {
        return PassDown(self, request);
    }
    (void)Mutex::Lock(mutex);
    const bool result = PassDown(self, request);
    (void)Mutex::Unlock(mutex);
    return result;
}

constexpr IOLayer kLockLayer = {
    IO_LAYER_LOCK, nullptr, {Open, Close, Locked, Locked, Locked, Locked, Locked, Locked, Locked, Locked, nullptr}};
} // namespace

const IOLayer& LockLayer()
{
    return kLockLayer;
}
} // namespace System_Vorna
