#pragma once
// The process-wide maker of chunk bitfields. Every partial file keeps its bitfield in
// memory through the installed factory: the local one keeps it in process memory, the
// shared one moves it into shared memory named after the file, so that processes that
// open one partial file see one bitfield.
//
// The factory pointer is replaced only while no partial file is open.

#include "core/base/Types.h"
#include "core/memory/Bitfield.h"

namespace Halvorne::Storage
{
class IBitfieldFactory
{
public:
    virtual ~IBitfieldFactory() = default;
    // The bitfield that the file at path uses from now on. Consumes local: it is either
    // returned or destroyed. Null when no shared form can be made.
    [[nodiscard]] virtual Bitfield* MakeShared(const char* path, u64 bitCount, Bitfield* local) = 0;
    // A bitfield of bitCount clear bits; null when the count does not fit or memory runs out.
    [[nodiscard]] virtual Bitfield* CreateBitfield(u64 bitCount);
    // Calls its deleter and frees the record; null does nothing.
    virtual void DestroyBitfield(Bitfield* bits);
};

class LocalBitfieldFactory : public IBitfieldFactory
{
public:
    [[nodiscard]] Bitfield* MakeShared(const char* path, u64 bitCount, Bitfield* local) override;
};

class SharedLocalityFactory : public IBitfieldFactory
{
public:
    [[nodiscard]] Bitfield* MakeShared(const char* path, u64 bitCount, Bitfield* local) override;
};

// The installed factory; the built-in local one until something else is installed.
[[nodiscard]] IBitfieldFactory* GetBitfieldFactory();
[[nodiscard]] IBitfieldFactory* GetBuiltInBitfieldFactory();
// Installs a factory (null: none, so partial files cannot load) and returns the previous one.
IBitfieldFactory* ExchangeBitfieldFactory(IBitfieldFactory* factory);

} // namespace Halvorne::Storage
