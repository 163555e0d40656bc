// The thread module's state: initialisation, the "Main" record, the set of live records
// and the records' reference counts.
#include "core/base/StartupSteps.h"
#include "core/memory/Memory.h"
#include "core/thread/ThreadDetail.h"

#include <cstring>
#include <new>
#include <set>
#include <vector>

namespace Halvorne::Thread
{
namespace Detail
{
Lock::Mutex g_registryLock;
constinit ThreadLocalStorage::Slot g_currentSlot;
} // namespace Detail

namespace
{
constexpr char kMainName[] = "Main";

Lock::OnceRecord g_initOnce;
Lock::Mutex g_liveLock;
// Created on the first registration, freed when it becomes empty.
std::set<ThreadRecord*>* g_live = nullptr;

// "Main" lives in static storage, so exit handlers that run after the module's
// shutdown still find the record the main thread's slot names.
alignas(ThreadRecord) unsigned char g_mainBlock[sizeof(ThreadRecord) + sizeof kMainName];
std::atomic<ThreadRecord*> g_main{nullptr};

ThreadRecord* MainBlock()
{
    return reinterpret_cast<ThreadRecord*>(g_mainBlock);
}

bool IsMainBlock(const ThreadRecord* record)
{
    return record == MainBlock();
}

// Runs again from ResetMainThread: the record is constructed only the first time, while the run
// state, the calling thread's slot and the live-set entry are set each time. Inserting the record
// again changes nothing, as the set holds a pointer once.
void MakeMain()
{
    ThreadRecord* main = g_main.load(std::memory_order_acquire);
    if (!main)
    {
        main = ::new (g_mainBlock) ThreadRecord;
        std::memcpy(g_mainBlock + sizeof(ThreadRecord), kMainName, sizeof kMainName);
        main->m_nameLength = sizeof kMainName - 1;
        Detail::CutSystemName(main->m_systemName, kMainName);
        main->m_refCount.store(1, std::memory_order_relaxed);
        g_main.store(main, std::memory_order_release);
    }
    main->m_runState.store(RUN_STATE_RUNNING, std::memory_order_release);
    Detail::SetCurrentRaw(main);
    (void)Detail::AddLive(main);
}

int InitializeOnce(int)
{
    // The order matters: RegisterSlot takes the registry lock, and MakeMain needs both the current
    // slot and the live-set lock. None of these steps may call Initialize, which would enter the
    // same CallOnce again.
    Lock::InitRecursiveAttribute();
    Lock::Mutex::Init(&Detail::g_registryLock);
    Lock::Mutex::Init(&g_liveLock);
    (void)ThreadLocalStorage::Detail::RegisterSlot(Detail::g_currentSlot, nullptr);
    ThreadLocalStorage::Detail::MarkReady();
    MakeMain();
    return 0;
}

// A reference for a record that may be on its way out: none once the count is 0.
bool TryRetain(ThreadRecord* record)
{
    int count = record->m_refCount.load(std::memory_order_relaxed);
    // Release lowers the count before it takes the record out of the live set, so a record with
    // count 0 can still be found there. A failed exchange reloads count: 1 becomes 2, but a 1 that
    // another thread has just dropped to 0 ends the loop.
    while (count > 0)
    {
        if (record->m_refCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
        {
            return true;
        }
    }
    return false;
}
} // namespace

namespace Detail
{
ThreadRecord* AllocateRecord(EntryFunction entry, void* argument, const char* name, const char* systemName)
{
    const char* text = name ? name : "";
    const std::size_t length = std::strlen(text);
    // The block size is passed as 32 bits; this bound keeps record, name and terminator from
    // wrapping round to a small block.
    if (length > 0xFFFF'0000u - sizeof(ThreadRecord))
    {
        return nullptr;
    }
    void* block = Memory::AllocBlock(static_cast<u32>(sizeof(ThreadRecord) + length + 1), false);
    if (!block)
    {
        return nullptr;
    }
    auto* record = ::new (block) ThreadRecord;
    record->m_entry = entry;
    record->m_argument = argument;
    record->m_nameLength = static_cast<u32>(length);
    // The name goes right behind the record, where Name() looks for it; length + 1 takes the
    // terminator along.
    std::memcpy(static_cast<char*>(block) + sizeof(ThreadRecord), text, length + 1);
    CutSystemName(record->m_systemName, systemName ? systemName : (length ? text : "Halvorne"));
    return record;
}

void DestroyRecord(ThreadRecord* record)
{
    if (record && !IsMainBlock(record))
    {
        record->~ThreadRecord();
        Memory::FreeBlock(record);
    }
}

bool AddLive(ThreadRecord* record)
{
    Lock::ScopedLock lock(&g_liveLock);
    try
    {
        if (!g_live)
        {
            g_live = new std::set<ThreadRecord*>;
        }
        g_live->insert(record);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void RemoveLive(ThreadRecord* record)
{
    Lock::ScopedLock lock(&g_liveLock);
    if (g_live)
    {
        g_live->erase(record);
        if (g_live->empty())
        {
            delete g_live;
            g_live = nullptr;
        }
    }
}

void FreeRecord(ThreadRecord* record)
{
    RemoveLive(record);
    DestroyRecord(record);
}

void SetCurrentRaw(ThreadRecord* record)
{
    if (g_currentSlot.m_created.load(std::memory_order_acquire))
    {
        (void)pthread_setspecific(g_currentSlot.m_key, record);
    }
}

void CutSystemName(char (&out)[kSystemNameBytes], const char* text)
{
    std::size_t length = std::strlen(text);
    if (length >= kSystemNameBytes)
    {
        // text[length] is the first byte left out. While it is a UTF-8 continuation byte the cut
        // moves back: with a two-byte character at bytes 14 and 15, length goes from 15 to 14 and
        // the whole character is dropped.
        length = kSystemNameBytes - 1;
        // Never keep the first bytes of a character whose last bytes were cut.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        {
            --length;
        }
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
}
} // namespace Detail

void Initialize()
{
    Lock::CallOnce(&g_initOnce, InitializeOnce, 0);
    // Keeps the core's static initialisation linked into every program that uses
    // threads or thread-local storage.
    (void)Startup::HasRun();
}

void Shutdown()
{
    if (ThreadRecord* main = g_main.load(std::memory_order_acquire))
    {
        Detail::RemoveLive(main);
    }
    // This waits for the workers, so a pooled task still running holds up the shutdown until it
    // ends.
    Detail::DestroyProcessPool();
}

void ResetMainThread()
{
    Initialize();
    MakeMain();
}

ThreadRecord* GetMainRecord()
{
    Initialize();
    return g_main.load(std::memory_order_acquire);
}

ThreadRecord* GetCurrentRaw()
{
    Initialize();
    if (!Detail::g_currentSlot.m_created.load(std::memory_order_acquire))
    {
        return nullptr;
    }
    return static_cast<ThreadRecord*>(pthread_getspecific(Detail::g_currentSlot.m_key));
}

bool Release(ThreadRecord* record)
{
    // fetch_sub gives the count before the subtraction, so 1 means this call dropped the last
    // reference. The acquire-release order makes the other holders' writes to the record visible
    // before it is destroyed.
    if (!record || record->m_refCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
    {
        return true;
    }
    if (IsMainBlock(record))
    {
        return true;
    }
    (void)Detach(record);
    // Detach works on the record, so the record is freed only after it.
    Detail::FreeRecord(record);
    return true;
}

bool FreeRecord(ThreadRecord* record)
{
    if (!record || IsMainBlock(record))
    {
        return false;
    }
    Detail::FreeRecord(record);
    return true;
}

void ForEachThread(ThreadVisitor fn, void* user)
{
    if (!fn)
    {
        return;
    }
    Initialize();
    std::vector<ThreadRecord*> snapshot;
    {
        Lock::ScopedLock lock(&g_liveLock);
        if (!g_live)
        {
            return;
        }
        try
        {
            // Reserved before the first reference is taken, so push_back cannot throw and leave
            // retained records behind. When memory runs out, no record is visited.
            snapshot.reserve(g_live->size());
        }
        catch (const std::bad_alloc&)
        {
            return;
        }
        for (ThreadRecord* record : *g_live)
        {
            if (TryRetain(record))
            {
                snapshot.push_back(record);
            }
        }
    }
    for (ThreadRecord* record : snapshot)
    {
        // The live-set lock is not held here, since Release may drop the last reference and then
        // takes that lock in RemoveLive. A record whose other holders let go during fn is freed by
        // the Release below.
        fn(record, user);
        Release(record);
    }
}

int LiveCount()
{
    Initialize();
    Lock::ScopedLock lock(&g_liveLock);
    // The set is freed when it becomes empty, so null means 0. Pooled tasks are counted too, and
    // so is "Main" until Shutdown.
    return g_live ? static_cast<int>(g_live->size()) : 0;
}
} // namespace Halvorne::Thread
