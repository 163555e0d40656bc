// Writing a disk file under a temporary name and renaming it into place.
#include "archive/writing/ReplaceOnCloseLayer.h"

#include "archive/stream/IOStream.h"
#include "core/file/FileApi.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace System_Vorna
{
namespace
{
namespace FileApi = Halvorne::File;

constexpr u32 kCreateExclusive = 0xC07 | FileApi::OPEN_NO_FOLLOW;
// Together with the process id this keeps temporary names apart: the first open of data.bin in
// process 412 uses data.bin.tmp-412-0. Relaxed order is enough, as only the uniqueness of the
// number matters.
constinit std::atomic<u32> g_serial{0};

// Belongs to the stream from a successful Open until Close deletes it. Once failed is set, nothing
// clears it.
struct ReplaceState
{
    std::string target;
    std::string temporary;
    bool failed = false;
};

ReplaceState* StateOf(IORequest* request)
{
    return static_cast<ReplaceState*>(request->stream->replaceState);
}

bool Open(IOLayer* self, IORequest* request)
{
    if (request->name == nullptr)
    {
        return false;
    }
    ReplaceState* state = nullptr;
    try
    {
        state = new ReplaceState();
        state->target = request->name;
        state->temporary = state->target + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(g_serial.fetch_add(1, std::memory_order_relaxed));
    }
    catch (const std::bad_alloc&)
    {
        delete state;
        return false;
    }
    // Points into the state's own string, so the state must outlive the call down.
    request->alternateName = state->temporary.c_str();
    // Of the caller's flags only the lock bit survives; the rest is replaced by the exclusive
    // creation mode.
    request->flags = kCreateExclusive | (request->flags & FileApi::OPEN_LOCK);
    if (!PassDown(self, request))
    {
        delete state;
        return false;
    }
    IOStream* stream = request->stream;
    // The stream is known by the name it will have.
    if (char* name = strdup(state->target.c_str()))
    {
        // The old name is freed only once the copy exists; if the copy fails, the stream keeps the
        // name it had.
        std::free(stream->name);
        stream->name = name;
    }
    stream->replaceState = state;
    return true;
}

bool Close(IOLayer* self, IORequest* request)
{
    ReplaceState* state = StateOf(request);
    // The lower layers close first, so the rename works on a finished file and a failed close can
    // still prevent it.
    const bool closed = PassDown(self, request);
    if (state == nullptr)
    {
        return closed;
    }
    request->stream->replaceState = nullptr;
    bool replaced = false;
    if (closed && !state->failed)
    {
        replaced = FileApi::Replace(state->temporary.c_str(), state->target.c_str());
    }
    if (!replaced)
    {
        (void)FileApi::Delete(state->temporary.c_str());
    }
    delete state;
    // A file that closed properly but was not renamed counts as a failure, because the target does
    // not hold the new content.
    return replaced;
}

// Writes and size changes: a failure marks the file, so Close does not put it in place.
bool Change(IOLayer* self, IORequest* request)
{
    const bool ok = PassDown(self, request);
    if (!ok)
    {
        if (ReplaceState* state = StateOf(request))
        {
            state->failed = true;
        }
    }
    return ok;
}

constexpr IOLayer kReplaceOnCloseLayer = {
    0, nullptr, {Open, Close, nullptr, Change, Change, nullptr, Change, nullptr, nullptr, nullptr, nullptr}};
} // namespace

const IOLayer& ReplaceOnCloseLayer()
{
    return kReplaceOnCloseLayer;
}
} // namespace System_Vorna
