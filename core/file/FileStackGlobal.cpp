// The process-wide stack slot: its creation with a bootstrap layer, the guarded
// acquire and replace, each thread's borrowed reference, the bootstrap handler and the
// file module's shutdown.
//
// Writers (push, pop, assign, exchange, shutdown) change the slot under g_slotLock
// and bump g_generation. An acquirer takes its reference under the same lock, while
// the slot still holds its own, so it never sees a layer that is being freed. The
// file functions do not take the lock at all while the generation is unchanged: they
// borrow their thread's reference (FileStackHold.h).
#include "core/file/FileStack.h"

#include "core/file/FileStackGlobal.h"
#include "core/file/FileStackHold.h"
#include "core/thread/ThreadLocalStorage.h"

#include <mutex>
#include <new>

namespace Halvorne::File
{
namespace
{
// Constant-initialised: usable from static initialisers and exit handlers in any order.
std::mutex g_slotLock;
StackLayer* g_slot = nullptr; // guarded by g_slotLock
bool g_slotCreated = false;   // guarded by g_slotLock
std::atomic<u64> g_generation{1};

// A thread's reference to the global top.
struct ThreadReference
{
    StackLayer* layer = nullptr; // owns one reference
    u64 generation = 0;          // of the slot when the reference was taken
    u32 borrows = 0;             // calls of this thread using it right now
};

constinit ThreadLocalStorage::Slot g_threadSlot;

void* NewThreadReference(void*)
{
    return new (std::nothrow) ThreadReference;
}

// At thread exit (and at the thread module's shutdown for the exiting thread).
void FreeThreadReference(void* value)
{
    auto* reference = static_cast<ThreadReference*>(value);
    ReleaseLayer(reference->layer);
    delete reference;
}

// Null when no per-thread state can be had: calls then take references of their own.
ThreadReference* CurrentThreadReference()
{
    return static_cast<ThreadReference*>(
        ThreadLocalStorage::Get(g_threadSlot, NewThreadReference, nullptr, FreeThreadReference));
}

// Under g_slotLock.
void EnsureCreatedLocked()
{
    if (!g_slotCreated)
    {
        Detail::KeepModuleRegistration();
        g_slot = MakeLayer(&FileStack_Bootstrap);
        g_slotCreated = true;
        g_generation.fetch_add(1, std::memory_order_release);
    }
}

// Under g_slotLock: stores layer (whose reference the slot takes over) and gives the
// previous top, whose reference the caller must release after unlocking.
StackLayer* StoreLocked(StackLayer* layer)
{
    StackLayer* previous = g_slot;
    g_slot = layer;
    g_generation.fetch_add(1, std::memory_order_release);
    return previous;
}

void AddReference(StackLayer* layer)
{
    if (layer)
    {
        layer->refCount.fetch_add(1, std::memory_order_relaxed);
    }
}

// The top with a reference, and the generation it belongs to.
StackLayer* AcquireTop(u64* generation)
{
    std::lock_guard lock(g_slotLock);
    EnsureCreatedLocked();
    AddReference(g_slot);
    if (generation)
    {
        *generation = g_generation.load(std::memory_order_relaxed);
    }
    return g_slot;
}

// Retakes the thread's reference when the slot changed since it was taken, unless a
// call of the thread borrows it right now.
void Refresh(ThreadReference* reference, u64 generation)
{
    if (reference->borrows == 0 && (reference->generation != generation || !reference->layer))
    {
        StackLayer* stale = reference->layer;
        reference->layer = AcquireTop(&reference->generation);
        ReleaseLayer(stale);
    }
}

// POSIX over default, or null when memory runs out.
StackLayer* MakeSystemStack()
{
    StackLayer* stack = MakeLayer(&FileStack_Default);
    if (stack && !PushLayer(&stack, &FileStack_Posix))
    {
        ReleaseLayer(stack);
        stack = nullptr;
    }
    return stack;
}

// Under g_slotLock: a slot still holding its bootstrap layer gets the system stack
// first, so a layer pushed now sits above the real layers. Gives the bootstrap layer
// to release, or null.
StackLayer* InstallSystemStackLocked()
{
    if (!g_slot || Detail::SourceOf(g_slot) != &FileStack_Bootstrap || g_slot->next)
    {
        return nullptr;
    }
    StackLayer* stack = MakeSystemStack();
    return stack ? StoreLocked(stack) : nullptr;
}
} // namespace

namespace Detail
{
bool IsGlobalSlot(StackLayer* const* holder)
{
    return holder == &g_slot;
}

const StackHandlerTable* SourceOf(const StackLayer* layer)
{
    auto& source = const_cast<StackLayer*>(layer)->source;
    return std::atomic_ref<const StackHandlerTable*>(source).load(std::memory_order_relaxed);
}

void ReplaceGlobal(StackLayer* layer)
{
    AddReference(layer);
    StackLayer* previous;
    {
        std::lock_guard lock(g_slotLock);
        g_slotCreated = true;
        if (g_slot == layer)
        {
            previous = layer; // drops the reference just taken
        }
        else
        {
            previous = StoreLocked(layer);
        }
    }
    ReleaseLayer(previous);
}

bool PushGlobal(const StackHandlerTable* table)
{
    StackLayer* layer = MakeLayer(table);
    if (!layer)
    {
        return false;
    }
    StackLayer* bootstrap;
    {
        std::lock_guard lock(g_slotLock);
        EnsureCreatedLocked();
        bootstrap = InstallSystemStackLocked();
        layer->next = g_slot; // takes over the slot's reference
        g_slot = layer;
        g_generation.fetch_add(1, std::memory_order_release);
    }
    ReleaseLayer(bootstrap);
    return true;
}

bool PopGlobal(const StackHandlerTable* table)
{
    StackLayer* top;
    {
        std::lock_guard lock(g_slotLock);
        top = g_slot;
        if (!top || SourceOf(top) != table)
        {
            return false;
        }
        AddReference(top->next);
        StoreLocked(top->next);
    }
    ReleaseLayer(top);
    return true;
}

void DropThreadReference()
{
    ThreadReference* reference = CurrentThreadReference();
    if (reference && reference->borrows == 0 && reference->layer)
    {
        ReleaseLayer(reference->layer);
        reference->layer = nullptr;
        reference->generation = 0;
    }
}

HeldStack::HeldStack(Kind kind)
{
    ThreadReference* reference = CurrentThreadReference();
    const u64 generation = g_generation.load(std::memory_order_acquire);
    if (reference)
    {
        Refresh(reference, generation);
    }
    if (reference && reference->layer && (reference->generation == generation || reference->borrows == 0))
    {
        ++reference->borrows;
        m_borrowedFrom = reference;
        m_layer = reference->layer;
    }
    else
    {
        // A nested call after the stack changed, or no per-thread state: a reference
        // of this call's own keeps the outer call's layers untouched.
        m_owned = AcquireTop(nullptr);
        m_layer = m_owned;
    }
    if (kind == HELD_BELOW_STREAMING && m_layer)
    {
        m_layer = BelowStreaming(m_layer);
    }
}

HeldStack::~HeldStack()
{
    if (m_borrowedFrom)
    {
        --static_cast<ThreadReference*>(m_borrowedFrom)->borrows;
    }
    ReleaseLayer(m_owned);
}
} // namespace Detail

StackLayer** GetFileStack()
{
    std::lock_guard lock(g_slotLock);
    EnsureCreatedLocked();
    return &g_slot;
}

StackLayer** AcquireFileStack(StackLayer** out)
{
    if (!out)
    {
        return out;
    }
    ThreadReference* reference = CurrentThreadReference();
    const u64 generation = g_generation.load(std::memory_order_acquire);
    if (reference)
    {
        Refresh(reference, generation);
        if (reference->layer && reference->generation == generation)
        {
            AddReference(reference->layer);
            *out = reference->layer;
            return out;
        }
    }
    *out = AcquireTop(nullptr);
    return out;
}

StackLayer** AcquireStackBelowStreaming(StackLayer** out)
{
    if (!out)
    {
        return out;
    }
    StackLayer* top = nullptr;
    AcquireFileStack(&top);
    StackLayer* below = top ? Detail::BelowStreaming(top) : nullptr;
    AddReference(below);
    ReleaseLayer(top);
    *out = below;
    return out;
}

StackLayer* FindLayer(const StackHandlerTable* table)
{
    StackLayer* top = nullptr;
    AcquireFileStack(&top);
    StackLayer* found = nullptr;
    for (StackLayer* layer = top; layer; layer = layer->next)
    {
        if (Detail::SourceOf(layer) == table)
        {
            found = layer;
            AddReference(found);
            break;
        }
    }
    ReleaseLayer(top);
    return found;
}

void ExchangeFileStack(StackLayer** holder)
{
    if (!holder || Detail::IsGlobalSlot(holder))
    {
        return;
    }
    StackLayer* incoming = *holder ? *holder : MakeLayer(&FileStack_Bootstrap);
    std::lock_guard lock(g_slotLock);
    EnsureCreatedLocked();
    *holder = StoreLocked(incoming); // both references change hands
}

void ReplaceLayerTable(const StackHandlerTable* oldTable, const StackHandlerTable* newTable)
{
    if (!oldTable || !newTable)
    {
        return;
    }
    std::lock_guard lock(g_slotLock);
    for (StackLayer* layer = g_slot; layer; layer = layer->next)
    {
        for (u32 i = 0; i < kStackHandlerCount; ++i)
        {
            std::atomic_ref<StackHandler> entry(layer->handlers[i]);
            if (entry.load(std::memory_order_relaxed) == oldTable->handlers[i])
            {
                entry.store(newTable->handlers[i], std::memory_order_relaxed);
            }
        }
        std::atomic_ref<const StackHandlerTable*> source(layer->source);
        if (source.load(std::memory_order_relaxed) == oldTable)
        {
            source.store(newTable, std::memory_order_relaxed);
        }
    }
    g_generation.fetch_add(1, std::memory_order_release);
}

bool InstallPosixLayer(StackLayer** holder, StackRequest* request)
{
    StackLayer* stack = MakeSystemStack();
    if (!stack)
    {
        return false;
    }
    StackLayer* bootstrap = nullptr;
    {
        std::lock_guard lock(g_slotLock);
        // Only the bootstrap layer this request came through is replaced: another
        // thread may have installed the stack already, and a bootstrap layer on a
        // private stack leaves the global slot alone.
        if (holder && *holder && g_slot == *holder && !g_slot->next)
        {
            AddReference(stack);
            bootstrap = StoreLocked(stack);
        }
    }
    ReleaseLayer(bootstrap);
    const bool result = Detail::DispatchHeld(&stack, request);
    ReleaseLayer(stack);
    return result;
}

void ShutdownFileStack()
{
    StackRequest request{};
    request.op = STACK_OP_SHUTDOWN;
    (void)Detail::DispatchGlobal(&request);
    StackLayer* previous;
    {
        std::lock_guard lock(g_slotLock);
        previous = StoreLocked(nullptr);
        g_slotCreated = false;
    }
    ReleaseLayer(previous);
    Detail::DropThreadReference();
}

namespace
{
constexpr StackHandlerTable MakeBootstrapTable()
{
    StackHandlerTable table{};
    for (StackHandler& handler : table.handlers)
    {
        handler = InstallPosixLayer;
    }
    return table;
}
} // namespace

constinit const StackHandlerTable FileStack_Bootstrap = MakeBootstrapTable();
} // namespace Halvorne::File
