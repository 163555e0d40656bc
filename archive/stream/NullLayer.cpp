// The layer at the bottom of every stack: it ends every chain of operations.
#include "archive/stream/IOLayer.h"

namespace System_Vorna
{
namespace
{
bool Fail(IOLayer*, IORequest*)
{
    return false;
}

// The span is left as it is: nothing below maps it further.
bool KeepSpan(IOLayer*, IORequest*)
{
    return true;
}

constexpr IOLayer kNullLayer = {0, nullptr, {Fail, Fail, Fail, Fail, Fail, Fail, Fail, Fail, Fail, Fail, KeepSpan}};
} // namespace

const IOLayer& NullLayer()
{
    return kNullLayer;
}
} // namespace System_Vorna
