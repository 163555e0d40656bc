// Composition and caching of layer stacks.
#include "archive/stream/IOStackManager.h"

#include "archive/globals/ArchiveModule.h"
#include "core/base/ModuleRegistry.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace System_Vorna::IOStackManager
{
namespace
{
// Composes layer stacks by pushing descriptors one over another and caches them in a linked list,
// matched by flag set and extra layer. A lookup runs without the lock; on a miss the stack is
// built unlocked, then the list is searched again under the lock before the new record is
// appended. The first insertion also registers the module whose shutdown frees the list.
// Descriptors are copied into a stack as it is built, so installing one later does not change
// stacks already cached.
struct CachedStack
{
    // The flags as requested, including bits that pushed nothing, so two flag sets that compose
    // the same layers still get separate records.
    u32 key;
    const IOLayer* extra = nullptr; // pushed on top of the flags' stack
    // Part of the record itself, while the levels below it are separate heap objects. Callers
    // receive a pointer to this member.
    IOLayer top;
    std::atomic<CachedStack*> next{nullptr};
};

constinit std::atomic<CachedStack*> g_head{nullptr};
constinit pthread_mutex_t g_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Read and written only under g_lock, which is why relaxed access is enough.
constinit std::atomic<bool> g_registered{false};

// Descriptors of the layers that other parts of the library carry.
constinit std::atomic<const IOLayer*> g_vorna{nullptr};
constinit std::atomic<const IOLayer*> g_delta{nullptr};
constinit std::atomic<const IOLayer*> g_checksum{nullptr};
constinit std::atomic<const IOLayer*> g_chunkedWrite{nullptr};
constinit std::atomic<const IOLayer*> g_alignUnit{nullptr};
constinit std::atomic<const IOLayer*> g_metadata{nullptr};
constinit std::atomic<const IOLayer*> g_blockMd5{nullptr};

// Implements nothing, so pushing it adds a level and leaves the order of operations in the slots
// unchanged.
constexpr IOLayer kEmptyLayer = {0, nullptr, {}};

// Null for layers without an installable descriptor, such as the file, memory and lock layers.
// PushIfCarried dereferences the result unchecked, so it must be given one of the flags listed
// here.
std::atomic<const IOLayer*>* DescriptorSlot(u32 flag)
{
    switch (flag)
    {
    case IO_LAYER_VORNA: return &g_vorna;
    case IO_LAYER_DELTA: return &g_delta;
    case IO_LAYER_CHECKSUM: return &g_checksum;
    case IO_LAYER_CHUNKED_WRITE: return &g_chunkedWrite;
    case IO_LAYER_ALIGN_UNIT: return &g_alignUnit;
    case IO_LAYER_METADATA: return &g_metadata;
    case IO_LAYER_BLOCK_MD5: return &g_blockMd5;
    default: return nullptr;
    }
}

// Leaves top alone, since it belongs to a CachedStack or is about to be deleted with one.
void FreeLevels(IOLayer* top)
{
    IOLayer* level = top->below;
    while (level != nullptr)
    {
        IOLayer* below = level->below;
        delete level;
        level = below;
    }
}

// Invalidates the stack pointers handed out so far, so no stream may use its stack, and no lookup
// may be running, once this starts.
void Shutdown()
{
    pthread_mutex_lock(&g_lock);
    CachedStack* stack = g_head.exchange(nullptr, std::memory_order_acq_rel);
    while (stack != nullptr)
    {
        CachedStack* next = stack->next.load(std::memory_order_relaxed);
        FreeLevels(&stack->top);
        delete stack;
        stack = next;
    }
    pthread_mutex_unlock(&g_lock);
}

void ReleaseModuleUse()
{
    Halvorne::Using::Global().ReleaseUse(kStackManagerModuleName);
}

// Once, under the lock: the manager's module, released at exit.
void RegisterModule()
{
    if (g_registered.load(std::memory_order_relaxed))
    {
        return;
    }
    g_registered.store(true, std::memory_order_relaxed);
    Halvorne::Using::Registry& registry = Halvorne::Using::Global();
    registry.TakeUse(kStackManagerModuleName);
    registry.SetShutdownFunction(kStackManagerModuleName, Shutdown);
    // Its levels are the memory module's to free: that module outlasts the manager's
    // shutdown, which gives this use back.
    registry.AddDependency(kStackManagerModuleName, "Halvorne::Memory");
    std::atexit(ReleaseModuleUse);
}

// Pushes descriptor on top: the old top becomes a heap level below it, and every
// slot the new layer leaves empty is closed up from the levels below.
bool Push(IOLayer& top, const IOLayer& descriptor)
{
    // Copied before top is overwritten, so a failed allocation leaves the stack as it was.
    IOLayer* copy = new (std::nothrow) IOLayer(top);
    if (copy == nullptr)
    {
        return false;
    }
    top = descriptor;
    top.below = copy;
    top.id = copy->id | descriptor.id;
    for (int slot = 0; slot < IO_SLOT_COUNT; ++slot)
    {
        if (top.ops[slot] != nullptr)
        {
            continue;
        }
        // Moves this slot's operations up one level all the way down, ending in null. With
        // HandlerLayer pushed over FileLayer, flush has no handler version: the file's Flush moves
        // to the top and NullLayer's entry to the level below. Read keeps Shift on top with the
        // file's Read under it. A level therefore holds operations of different layers, and
        // PassDown needs to look only one level down.
        for (IOLayer* level = &top; level != nullptr; level = level->below)
        {
            level->ops[slot] = level->below != nullptr ? level->below->ops[slot] : nullptr;
        }
    }
    return true;
}

bool PushIfCarried(IOLayer& top, u32 flag)
{
    const IOLayer* descriptor = DescriptorSlot(flag)->load(std::memory_order_acquire);
    // A layer that is not installed counts as success; false means that memory ran out.
    return descriptor == nullptr || Push(top, *descriptor);
}

CachedStack* Build(u32 flags, const IOLayer* extra)
{
    CachedStack* stack = new (std::nothrow) CachedStack();
    if (stack == nullptr)
    {
        return nullptr;
    }
    stack->key = flags;
    stack->top = NullLayer();
    IOLayer& top = stack->top;
    bool ok = true;
    // Only one base is pushed, by precedence: flags 0x3 take the first branch and never add
    // FileLayer, even when no descriptor is installed for 0x2.
    if (flags & IO_LAYER_VORNA)
    {
        ok = PushIfCarried(top, IO_LAYER_VORNA);
    }
    else if (flags & IO_LAYER_MEMORY)
    {
        ok = Push(top, MemoryLayer());
    }
    else if (flags & IO_LAYER_FILE)
    {
        ok = Push(top, FileLayer());
    }
    if (ok && !(flags & IO_LAYER_NO_HANDLER))
    {
        ok = Push(top, HandlerLayer());
    }
    if (ok && (flags & IO_LAYER_DELTA))
    {
        ok = PushIfCarried(top, IO_LAYER_DELTA);
    }
    if (ok && (flags & IO_LAYER_CHECKSUM))
    {
        ok = PushIfCarried(top, IO_LAYER_CHECKSUM);
    }
    if (ok && (flags & IO_LAYER_EMPTY))
    {
        ok = Push(top, kEmptyLayer);
    }
    if (ok && (flags & IO_LAYER_CHUNKED_WRITE))
    {
        // The align-unit layer goes above the chunked-write layer, and its own flag bit is not
        // consulted here.
        ok = PushIfCarried(top, IO_LAYER_CHUNKED_WRITE) && PushIfCarried(top, IO_LAYER_ALIGN_UNIT);
    }
    if (ok && (flags & IO_LAYER_METADATA))
    {
        ok = PushIfCarried(top, IO_LAYER_METADATA);
    }
    if (ok && (flags & IO_LAYER_BLOCK_MD5))
    {
        ok = PushIfCarried(top, IO_LAYER_BLOCK_MD5);
    }
    if (ok && (flags & IO_LAYER_LOCK))
    {
        ok = Push(top, LockLayer());
    }
    // Sits above even the lock layer, so its operations are entered before the lock layer's.
    if (ok && extra != nullptr)
    {
        ok = Push(top, *extra);
    }
    stack->extra = extra;
    if (!ok)
    {
        FreeLevels(&top);
        delete stack;
        return nullptr;
    }
    return stack;
}

IOLayer* Find(u32 flags, const IOLayer* extra)
{
    for (CachedStack* stack = g_head.load(std::memory_order_acquire); stack != nullptr;
         stack = stack->next.load(std::memory_order_acquire))
    {
        // The extra layer is compared by address, so two descriptors with equal contents give two
        // stacks.
        if (stack->key == flags && stack->extra == extra)
        {
            return &stack->top;
        }
    }
    return nullptr;
}
} // namespace

IOLayer* GetLayerStack(u32 flags)
{
    return GetLayerStackWith(flags, nullptr);
}

IOLayer* GetLayerStackWith(u32 flags, const IOLayer* extra)
{
    if (IOLayer* found = Find(flags, extra))
    {
        return found;
    }
    CachedStack* built = Build(flags, extra);
    if (built == nullptr)
    {
        return nullptr;
    }
    pthread_mutex_lock(&g_lock);
    RegisterModule();
    // Another thread may have appended the same stack since the unlocked search. Its record wins,
    // because callers may already hold pointers into it.
    IOLayer* result = Find(flags, extra);
    if (result != nullptr)
    {
        FreeLevels(&built->top);
        delete built;
    }
    else
    {
        std::atomic<CachedStack*>* link = &g_head;
        while (CachedStack* next = link->load(std::memory_order_acquire))
        {
            link = &next->next;
        }
        // The release store publishes the finished record; the acquire loads in Find pair with it,
        // so an unlocked reader sees complete levels.
        link->store(built, std::memory_order_release);
        result = &built->top;
    }
    pthread_mutex_unlock(&g_lock);
    return result;
}

void SetLayerDescriptor(u32 flag, const IOLayer* descriptor)
{
    if (std::atomic<const IOLayer*>* slot = DescriptorSlot(flag))
    {
        // Only the pointer is kept, so the descriptor must stay valid for as long as stacks may be
        // built from it.
        slot->store(descriptor, std::memory_order_release);
    }
}
} // namespace System_Vorna::IOStackManager
