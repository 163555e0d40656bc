#pragma once
// What the thread module's files share among themselves (internal to core).

#include "core/sync/Lock.h"
#include "core/thread/Thread.h"
#include "core/thread/ThreadLocalStorage.h"

namespace Halvorne::Thread::Detail
{
// Guards the thread-local registry; created by Initialize.
extern Lock::Mutex g_registryLock;
// The slot that holds each thread's own record.
extern ThreadLocalStorage::Slot g_currentSlot;

// A record with refCount 2 and runState 0, not yet in the live set; null when memory
// runs out. systemName may be null (see CreateWithSystemName).
[[nodiscard]] ThreadRecord* AllocateRecord(EntryFunction entry, void* argument, const char* name,
                                           const char* systemName);
// Create's body; worker names the pool worker the new thread runs (null for others).
[[nodiscard]] bool CreateThread(EntryFunction entry, void* argument, ThreadRecord** out, const char* name,
                                const char* systemName, unsigned flags, int stackSize, PoolWorker* worker);
// Frees a record that is not in the live set.
void DestroyRecord(ThreadRecord* record);
[[nodiscard]] bool AddLive(ThreadRecord* record);
void RemoveLive(ThreadRecord* record);
// The record leaves the live set and is freed.
void FreeRecord(ThreadRecord* record);
void SetCurrentRaw(ThreadRecord* record);

// Waits until the worker running a pooled task is done with it.
void WaitTaskFinished(const ThreadRecord* record);

// The first 15 bytes of text, cut before a partial UTF-8 sequence.
void CutSystemName(char (&out)[kSystemNameBytes], const char* text);

// The thread pool's side of Resume, Cancel and Shutdown.
bool ResumePooled(ThreadRecord* task);
bool CancelPooled(ThreadRecord* task);
void DestroyProcessPool();
} // namespace Halvorne::Thread::Detail

namespace Halvorne::ThreadLocalStorage::Detail
{
// Creates the key and registers the slot, under the registry lock; the module must be
// initialised (Initialize calls it for its own slot).
[[nodiscard]] bool RegisterSlot(Slot& slot, Destructor destructor);
// Called by Initialize once the registry lock exists.
void MarkReady();
} // namespace Halvorne::ThreadLocalStorage::Detail
