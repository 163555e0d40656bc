/*
 * Keeps the process-wide factory pointer and the default ways to make and free a bitfield. The
 * built-in factory and the pointer to it are constant-initialised, so they are usable before any
 * dynamic initialisation runs. Exchanging the pointer publishes a fully built factory to threads
 * that load it, and hands the previous one to the caller, who must not delete the built-in object.
 */
#include "streaming/bitfield/BitfieldFactory.h"

#include <atomic>
#include <new>

namespace Halvorne::Storage
{
namespace
{
constinit LocalBitfieldFactory g_builtIn;
constinit std::atomic<IBitfieldFactory*> g_factory{&g_builtIn};
} // namespace

Bitfield* IBitfieldFactory::CreateBitfield(u64 bitCount)
{
    auto* bits = new (std::nothrow) Bitfield;
    if (bits == nullptr)
    {
        return nullptr;
    }
    // The range test comes first, so the cast to a signed count cannot change the value.
    if (bitCount > 0x7FFFFFFFull || !bits->Create(static_cast<i64>(bitCount)))
    {
        delete bits;
        return nullptr;
    }
    return bits;
}

void IBitfieldFactory::DestroyBitfield(Bitfield* bits)
{
    delete bits; // the record's destructor calls the deleter
}

Bitfield* LocalBitfieldFactory::MakeShared(const char*, u64, Bitfield* local)
{
    return local;
}

IBitfieldFactory* GetBitfieldFactory()
{
    return g_factory.load(std::memory_order_acquire);
}

IBitfieldFactory* GetBuiltInBitfieldFactory()
{
    return &g_builtIn;
}

IBitfieldFactory* ExchangeBitfieldFactory(IBitfieldFactory* factory)
{
    return g_factory.exchange(factory, std::memory_order_acq_rel);
}
} // namespace Halvorne::Storage
