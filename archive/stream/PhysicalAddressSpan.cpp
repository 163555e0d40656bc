// SFileGetPhysicalAddressSpan: which stored bytes a logical range of a file needs.
#include "archive/stream/PhysicalAddressSpan.h"

#include "archive/stream/IOStream.h"

bool SFileGetPhysicalAddressSpan(HSFILERecord* file, Halvorne::u64* offset, Halvorne::u32* amount, bool requireLocal)
{
    if (file == nullptr || file->stream == nullptr || offset == nullptr || amount == nullptr)
    {
        return false;
    }
    System_Vorna::IORequest request{};
    request.op = System_Vorna::IO_GET_PHYSICAL_ADDRESS_SPAN;
    request.stream = file->stream;
    request.flags = requireLocal ? 1 : 0;
    request.offset = *offset;
    request.amount = *amount;
    // The request works on copies, so on failure the caller's offset and amount keep their values.
    // On success both are overwritten with the mapped range, which may start earlier and be longer
    // than the one asked for.
    if (!System_Vorna::IssueRequest(file->stream, &request))
    {
        return false;
    }
    *offset = request.offset;
    *amount = request.amount;
    return true;
}
