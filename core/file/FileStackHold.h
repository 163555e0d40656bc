#pragma once
// How the file functions hold the global stack for one call without touching any
// shared reference count: each thread keeps one reference to the global top (taken
// under the slot's lock) together with the slot's generation at that moment. A call
// borrows that reference while the generation is unchanged; when the stack has changed
// it refreshes the thread's reference, or, inside a call that already borrows it,
// takes a reference of its own. A layer is therefore alive for as long as any call
// that reached it is running.

#include "core/file/FileStack.h"

namespace Halvorne::File::Detail
{
class HeldStack
{
public:
    enum Kind
    {
        HELD_TOP,
        HELD_BELOW_STREAMING,
    };

    explicit HeldStack(Kind kind = HELD_TOP);
    ~HeldStack();
    HeldStack(const HeldStack&) = delete;
    HeldStack& operator=(const HeldStack&) = delete;

    // The holder to dispatch on (its layer may be null when the slot is empty).
    [[nodiscard]] StackLayer** Holder() { return &m_layer; }

private:
    StackLayer* m_layer = nullptr;
    StackLayer* m_owned = nullptr;  // a reference of this call's own, or null
    void* m_borrowedFrom = nullptr; // the thread's reference this call borrows, or null
};

// Walks down from *holder and calls the first handler for the op. It takes no
// references: the caller's holder keeps the stack alive (a HeldStack does), and a
// layer's next never changes while the layer lives. False for an op out of range.
[[nodiscard]] bool DispatchHeld(StackLayer** holder, StackRequest* request);

// Dispatch on the global stack for one call.
[[nodiscard]] inline bool DispatchGlobal(StackRequest* request, HeldStack::Kind kind = HeldStack::HELD_TOP)
{
    HeldStack held(kind);
    return DispatchHeld(held.Holder(), request);
}

// The handler for an op from a layer, read as the concurrent ReplaceLayerTable may
// write it; null for an op that is not a handler offset.
[[nodiscard]] StackHandler HandlerFor(const StackLayer* layer, u32 op);
[[nodiscard]] bool IsValidOp(u32 op);

// The slot cell (for recognising it in the holder functions).
[[nodiscard]] bool IsGlobalSlot(StackLayer* const* holder);
// The layer beneath the streaming layer when one is in the stack from layer down,
// else layer; no reference taken.
[[nodiscard]] StackLayer* BelowStreaming(StackLayer* layer);
// The thread's own reference is dropped when it holds one and borrows none (the
// stack's shutdown and thread exit use it).
void DropThreadReference();
} // namespace Halvorne::File::Detail
