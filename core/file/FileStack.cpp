// Layers and their reference counts, the dispatcher, and the holder operations on
// private stacks. The global slot's guarded forms are in FileStackGlobal.cpp; the
// operations here hand a holder that is the global cell over to them.
#include "core/file/FileStack.h"

#include "core/file/FileStackGlobal.h"
#include "core/file/FileStackHold.h"

#include <cstdlib>
#include <new>

namespace Halvorne::File
{
namespace Detail
{
// Runs requests through stacks of layers, each with its handlers, its source table and a counted
// reference to the layer below. A request goes down from the top to the first layer with a handler
// for its operation, and that handler receives a holder of its own layer, from which it can pass
// the request further down. Operation codes are multiples of 4 that index the handlers, so code 12
// selects entry 3. Private holders are read and written without a lock, so their users must keep
// other threads from changing them meanwhile.
bool IsValidOp(u32 op)
{
    return op % 4 == 0 && op <= kStackOpLast;
}

StackHandler HandlerFor(const StackLayer* layer, u32 op)
{
    if (!IsValidOp(op))
    {
        return nullptr;
    }
    // ReplaceLayerTable may store a handler while requests run: read it atomically.
    StackHandler& entry = const_cast<StackLayer*>(layer)->handlers[op / 4];
    // Relaxed order yields a whole pointer but no ordering with other memory, so a replacement
    // handler must not rely on data published along with it.
    return std::atomic_ref<StackHandler>(entry).load(std::memory_order_relaxed);
}

bool DispatchHeld(StackLayer** holder, StackRequest* request)
{
    if (!holder || !request || !IsValidOp(request->op))
    {
        return false;
    }
    // No reference is taken here, unlike in DispatchRequest, so the caller must keep the top layer
    // alive until the handler returns.
    StackLayer* layer = *holder;
    StackLayer** layerHolder = holder;
    while (layer)
    {
        if (StackHandler handler = HandlerFor(layer, request->op))
        {
            return handler(layerHolder, request);
        }
        // The layer above owns a reference to its next and lives for this call.
        layerHolder = &layer->next;
        layer = layer->next;
    }
    return false;
}

StackLayer* BelowStreaming(StackLayer* layer)
{
    const StackHandlerTable* streaming = &FileStack_Streaming;
    if (!streaming)
    {
        return layer;
    }
    for (StackLayer* at = layer; at; at = at->next)
    {
        // Layers above the streaming one are skipped with it. If it is the bottom layer there is
        // nothing beneath to use, and the top is returned instead. The result carries no new
        // reference.
        if (SourceOf(at) == streaming && at->next)
        {
            return at->next;
        }
    }
    return layer;
}
} // namespace Detail

StackLayer* MakeLayer(const StackHandlerTable* table)
{
    if (!table)
    {
        return nullptr;
    }
    void* block = std::malloc(sizeof(StackLayer));
    if (!block)
    {
        return nullptr;
    }
    auto* layer = ::new (block) StackLayer;
    layer->next = nullptr;
    for (u32 i = 0; i < kStackHandlerCount; ++i)
    {
        layer->handlers[i] = table->handlers[i];
    }
    layer->source = table;
    // This first reference belongs to the caller. The block came from malloc, so it must end
    // through ReleaseLayer, which runs the destructor and calls free.
    layer->refCount.store(1, std::memory_order_relaxed);
    return layer;
}

int ReleaseLayer(StackLayer* layer)
{
    if (!layer)
    {
        return 0;
    }
    // Acquire-release order lets the thread that drops the last reference see the earlier holders'
    // writes before it destroys the layer.
    const int count = layer->refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count != 0)
    {
        return count;
    }
    // The chain is released in a loop, so a long stack needs no deep recursion.
    while (layer)
    {
        StackLayer* next = layer->next;
        layer->~StackLayer();
        std::free(layer);
        // This drops the reference the freed layer held. If A sits on B and someone else also
        // holds B, releasing A frees it, takes B from 2 to 1 and stops.
        if (!next || next->refCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        {
            break;
        }
        layer = next;
    }
    return 0;
}

void AssignLayer(StackLayer** holder, StackLayer* layer)
{
    if (!holder)
    {
        return;
    }
    if (Detail::IsGlobalSlot(holder))
    {
        Detail::ReplaceGlobal(layer);
        return;
    }
    if (*holder == layer)
    {
        return;
    }
    // The new layer is counted before the old one is released, because it may be alive only
    // through the old one, as when DispatchRequest steps to local->next.
    if (layer)
    {
        layer->refCount.fetch_add(1, std::memory_order_relaxed);
    }
    StackLayer* previous = *holder;
    *holder = layer;
    ReleaseLayer(previous);
}

bool DispatchRequest(StackLayer** holder, StackRequest* request)
{
    if (!holder || !request || !Detail::IsValidOp(request->op))
    {
        return false;
    }
    // The dispatch holds its own reference, so the layer survives even if its handler changes the
    // caller's holder.
    StackLayer* local = nullptr;
    if (Detail::IsGlobalSlot(holder))
    {
        AcquireFileStack(&local);
    }
    else if ((local = *holder) != nullptr)
    {
        local->refCount.fetch_add(1, std::memory_order_relaxed);
    }
    while (local)
    {
        if (StackHandler handler = Detail::HandlerFor(local, request->op))
        {
            const bool result = handler(&local, request);
            // The handler was given the address of local and may have moved it, so what is
            // released is whatever it holds now.
            ReleaseLayer(local);
            return result;
        }
        AssignLayer(&local, local->next);
    }
    return false;
}

bool PushLayer(StackLayer** holder, const StackHandlerTable* table)
{
    if (!holder || !table)
    {
        return false;
    }
    if (Detail::IsGlobalSlot(holder))
    {
        return Detail::PushGlobal(table);
    }
    StackLayer* layer = MakeLayer(table);
    if (!layer)
    {
        return false;
    }
    layer->next = *holder; // takes over the holder's reference
    *holder = layer;
    return true;
}

StackLayer* FindLayer(StackLayer** holder, const StackHandlerTable* table)
{
    if (!holder)
    {
        return nullptr;
    }
    if (Detail::IsGlobalSlot(holder))
    {
        return FindLayer(table);
    }
    for (StackLayer* layer = *holder; layer; layer = layer->next)
    {
        if (Detail::SourceOf(layer) == table)
        {
            // The caller receives a reference of its own and must give it back with ReleaseLayer.
            layer->refCount.fetch_add(1, std::memory_order_relaxed);
            return layer;
        }
    }
    return nullptr;
}

bool PopLayer(StackLayer** holder, const StackHandlerTable* table)
{
    if (!holder)
    {
        return false;
    }
    if (Detail::IsGlobalSlot(holder))
    {
        return Detail::PopGlobal(table);
    }
    StackLayer* top = *holder;
    // Only the top layer can be popped; a table found deeper down gives false and changes nothing.
    if (!top || Detail::SourceOf(top) != table)
    {
        return false;
    }
    StackLayer* next = top->next;
    // The holder needs its own reference to next before top goes. A count of 1 rises to 2 and
    // falls back to 1 if top is freed, or stays at 2 if others still hold top.
    if (next)
    {
        next->refCount.fetch_add(1, std::memory_order_relaxed);
    }
    *holder = next;
    ReleaseLayer(top);
    return true;
}

bool CloneStack(StackLayer** source, StackLayer** out)
{
    if (!source || !out)
    {
        return false;
    }
    StackLayer* held = nullptr;
    if (Detail::IsGlobalSlot(source))
    {
        AcquireFileStack(&held);
    }
    else if ((held = *source) != nullptr)
    {
        held->refCount.fetch_add(1, std::memory_order_relaxed);
    }
    // Bottom first: collect the tables top down, then push them in reverse.
    const StackHandlerTable* tables[256];
    u32 count = 0;
    bool fits = true;
    for (StackLayer* layer = held; layer; layer = layer->next)
    {
        // Tested before storing, so 256 layers fit and a 257th makes the clone fail with *out
        // untouched.
        if (count == sizeof tables / sizeof tables[0])
        {
            fits = false;
            break;
        }
        tables[count++] = Detail::SourceOf(layer);
    }
    ReleaseLayer(held);
    if (!fits)
    {
        return false;
    }
    StackLayer* clone = nullptr;
    // With a count of 3 this pushes entries 2, 1 and 0; with 0 the body does not run and out
    // receives an empty stack.
    for (u32 i = count; i-- > 0;)
    {
        if (!PushLayer(&clone, tables[i]))
        {
            ReleaseLayer(clone);
            return false;
        }
    }
    AssignLayer(out, clone);
    // AssignLayer took its own reference for out, so the local one is given back.
    ReleaseLayer(clone);
    return true;
}
} // namespace Halvorne::File
