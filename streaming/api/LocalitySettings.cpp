// Which bitfield factory the partial files use: the built-in local one, a shared one
// for several processes, or one the caller gives.
#include "streaming/api/Streaming.h"

#include "streaming/bitfield/BitfieldFactory.h"

#include <new>

namespace Halvorne::Streaming
{
namespace
{
void DeleteUnlessBuiltIn(Storage::IBitfieldFactory* factory)
{
    if (factory != Storage::GetBuiltInBitfieldFactory())
    {
        delete factory;
    }
}
} // namespace

void SetBitfieldFactory(Storage::IBitfieldFactory* factory)
{
    DeleteUnlessBuiltIn(Storage::ExchangeBitfieldFactory(factory));
}

void SetStreamingLocalityMode(int mode)
{
    if (mode == 1)
    {
        return;
    }
    (void)RaiseOpenFileLimit(); // one descriptor per shared segment
    auto* shared = new (std::nothrow) Storage::SharedLocalityFactory;
    if (shared != nullptr)
    {
        SetBitfieldFactory(shared);
    }
}

void ClearBitfieldFactory()
{
    DeleteUnlessBuiltIn(Storage::ExchangeBitfieldFactory(nullptr));
}
} // namespace Halvorne::Streaming
