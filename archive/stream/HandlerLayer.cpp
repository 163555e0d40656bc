// Adds the stream's base position, so that an archive behind other data in its file
// is read as if it began at position 0.
#include "archive/stream/IOStream.h"

namespace System_Vorna
{
namespace
{
bool Shift(IOLayer* self, IORequest* request)
{
    const u64 base = request->stream->basePosition;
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
