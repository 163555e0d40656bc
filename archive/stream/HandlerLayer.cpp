// Adds the stream's base position, so that an archive behind other data in its file
// is read as if it began at position 0. A request marked IO_REQUEST_BEFORE_BASE may
// carry a negative offset to reach the bytes in front of the base; any other offset
// is unsigned, so a wild position never lands before the archive.
#include "archive/stream/IOStream.h"

namespace System_Vorna
{
namespace
{
bool Shift(IOLayer* self, IORequest* request)
{
    const u64 base = request->stream->basePosition;
    if ((request->flags & IO_REQUEST_BEFORE_BASE) && static_cast<Halvorne::i64>(request->offset) < 0)
    {
        const u64 back = 0 - request->offset;
        if (back > base)
        {
            return false;
        }
        request->offset = base - back;
        return PassDown(self, request);
    }
    if (request->offset > ~0ull - base)
    {
        return false;
    }
    request->offset += base;
    return PassDown(self, request);
}

bool GetSize(IOLayer* self, IORequest* request)
{
    if (!PassDown(self, request))
    {
        return false;
    }
    const u64 base = request->stream->basePosition;
    request->offset = request->offset >= base ? request->offset - base : 0;
    return true;
}

constexpr IOLayer kHandlerLayer = {
    0, // pushed when IO_LAYER_NO_HANDLER is clear: a composed id without that bit has it
    nullptr,
    {nullptr, nullptr, Shift, Shift, nullptr, GetSize, Shift, nullptr, nullptr, nullptr, nullptr}};
} // namespace

const IOLayer& HandlerLayer()
{
    return kHandlerLayer;
}
} // namespace System_Vorna
