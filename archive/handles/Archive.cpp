// Record construction and destruction.
#include "archive/handles/Archive.h"

#include <atomic>

namespace System_Vorna
{
namespace
{
constinit std::atomic<u32> g_serial{0x80000000u};
} // namespace

// The atomic addition gives concurrent callers different serials: 0x80000000, then 0x80000001.
// Their set top bit makes MakeArchiveHandle add 0xFF00 to the high word.
i32 NextArchiveSerial()
{
    return static_cast<i32>(g_serial.fetch_add(1, std::memory_order_relaxed));
}

Archive::Archive()
{
    (void)Halvorne::Lock::Mutex::Init(&mutex);
    (void)Halvorne::Lock::Mutex::Init(&spaceMutex);
    (void)Halvorne::Lock::Mutex::Init(&patchMetadataMutex);
}

// Frees the stream record first, then destroys the mutexes in the reverse order of their
// construction.
Archive::~Archive()
{
    FreeFileRecord(stream);
    stream = nullptr;
    (void)Halvorne::Lock::Mutex::Destroy(&patchMetadataMutex);
    (void)Halvorne::Lock::Mutex::Destroy(&spaceMutex);
    (void)Halvorne::Lock::Mutex::Destroy(&mutex);
}
} // namespace System_Vorna
