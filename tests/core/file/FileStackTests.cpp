/*
 * Drives the layered file stack, in which a request enters at the top and goes down to the first
 * layer with a handler for its op. Handlers made from templates note in g_calls which table, layer
 * and op ran and how many references the layer had, and the tests compare that list and the counts
 * with what they expect. Tests on a private stack own their layers outright; those on the global
 * slot shut it down before and after, so each starts from a bootstrap layer. Acquiring, finding
 * and making a layer each give a reference, which the test must release. The last tests look at
 * how the module is registered at start-up.
 */
#include "core/file/FileStack.h"

#include "core/base/StartupSteps.h"
#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"
#include "core/file/InodeTable.h"
#include "core/base/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halvorne;
using File::AcquireFileStack;
using File::AcquireStackBelowStreaming;
using File::AssignLayer;
using File::CloneStack;
using File::DispatchRequest;
using File::ExchangeFileStack;
using File::FileStack_Bootstrap;
using File::FileStack_Default;
using File::FileStack_Posix;
using File::FileStack_Streaming;
using File::FindLayer;
using File::GetFileStack;
using File::kKindDirectory;
using File::kKindFile;
using File::kStackHandlerCount;
using File::kStackOpLast;
using File::MakeLayer;
using File::PopLayer;
using File::PushLayer;
using File::ReleaseLayer;
using File::ReplaceLayerTable;
using File::ShutdownFileStack;
using File::StackHandler;
using File::StackHandlerTable;
using File::StackLayer;
using File::StackRequest;

namespace Halvorne::File
{
// This program's stand-in for streaming storage's table: every path is a file, and
// everything else passes down.
bool StreamingKind(StackLayer**, StackRequest* request)
{
    // The path is not looked at, so even one that does not exist counts as a file. That makes it
    // visible whether a question went through this layer or started beneath it.
    request->info->kind = kKindFile;
    return true;
}

// Layers are recognised by the address of their table, so this object has to be the very one that
// the search for the place below streaming compares with.
const StackHandlerTable FileStack_Streaming = []
{
    StackHandlerTable table{};
    table.handlers[STACK_OP_GET_PATH_KIND / 4] = StreamingKind;
    return table;
}();
} // namespace Halvorne::File

namespace
{
// One handler call as seen from inside. Tests compare these entries in order, so a wrong layer, a
// wrong table or an extra call shows up.
struct Call
{
    // Kept for comparing addresses; it holds no reference, so the layer may be gone by the time
    // the entry is read.
    const StackLayer* layer;
    const StackHandlerTable* table; // the table of the handler that ran
    u32 op;
    // Read during the call, because the dispatcher's own reference is gone again once the request
    // returns.
    int refCount; // of the handling layer during the call
    u32 ioFlags;
};

// Filled by the handlers and emptied by PrivateStack's constructor and GlobalStack's SetUp. It has
// no lock, so the recording tables are for tests on one thread.
std::vector<Call> g_calls;

// Ends the request with true and does nothing else. A handler is a plain function without data of
// its own, so its table is built in as a template argument, giving each table its own function.
template <const StackHandlerTable* Table>
bool Record(StackLayer** holder, StackRequest* request)
{
    g_calls.push_back({*holder, Table, request->op, (*holder)->refCount.load(), request->ioFlags});
    return true;
}

// Records before it forwards, so the upper layer comes first in g_calls, and returns whatever the
// layers beneath answer.
template <const StackHandlerTable* Table>
bool RecordAndForward(StackLayer** holder, StackRequest* request)
{
    g_calls.push_back({*holder, Table, request->op, (*holder)->refCount.load(), request->ioFlags});
    return DispatchRequest(&(*holder)->next, request);
}

// Puts the same handler in all slots, so that no op falls through a layer made from the table.
template <StackHandler Handler>
constexpr StackHandlerTable AllOps()
{
    StackHandlerTable table{};
    for (auto& handler : table.handlers)
    {
        handler = Handler;
    }
    return table;
}

// Declared ahead of their definitions because the handlers stored in a table take that table's own
// address as template argument.
extern const StackHandlerTable kRecording;
extern const StackHandlerTable kForwarding;
extern const StackHandlerTable kReadOnlyLayer;
extern const StackHandlerTable kOther;

const StackHandlerTable kRecording = AllOps<Record<&kRecording>>();
const StackHandlerTable kForwarding = AllOps<RecordAndForward<&kForwarding>>();
const StackHandlerTable kOther = AllOps<Record<&kOther>>();
// Handles Read only; everything else falls through.
const StackHandlerTable kReadOnlyLayer = []
{
    StackHandlerTable table{};
    table.handlers[File::STACK_OP_READ / 4] = Record<&kReadOnlyLayer>;
    return table;
}();

StackRequest Request(u32 op)
{
    StackRequest request{};
    request.op = op;
    request.info = &request.infoData;
    return request;
}

// A private stack, released at the end of the test.
class PrivateStack
{
public:
    PrivateStack() { g_calls.clear(); }
    // Gives back one reference on the top; the layers beneath follow if no one else holds them. An
    // empty stack is fine, since releasing null does nothing.
    ~PrivateStack() { ReleaseLayer(m_top); }
    // A copy would hold the same pointer without a reference of its own, and the two destructors
    // would release it twice.
    PrivateStack(const PrivateStack&) = delete;
    PrivateStack& operator=(const PrivateStack&) = delete;

    // Returns the object so that calls can be chained. They read from bottom to top: the last
    // table named is the first to see a request.
    PrivateStack& Push(const StackHandlerTable* table)
    {
        EXPECT_TRUE(PushLayer(&m_top, table));
        return *this;
    }
    // For calls that may replace the top layer, which need the address of the pointer and not its
    // value.
    StackLayer** Holder() { return &m_top; }
    StackLayer* Top() { return m_top; }

private:
    StackLayer* m_top = nullptr;
};

// The global stack starts afresh for each test and is left empty behind it.
class GlobalStack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Shut down first and clear the list second: a layer left on the stack may record the
        // shutdown request, and that entry must not reach the test.
        ShutdownFileStack();
        g_calls.clear();
    }
    void TearDown() override { ShutdownFileStack(); }
};

// Table of the layer that many steps below the top, or null past the end, so asking one step too
// deep proves that the stack stops there. It takes no reference; the caller must hold the top.
const StackHandlerTable* SourceAt(StackLayer* top, int depth)
{
    for (; top && depth > 0; --depth)
    {
        top = top->next;
    }
    return top ? top->source : nullptr;
}

TEST(FileStack, PushOnAnEmptyHolderGivesOneLayer)
{
    StackLayer* holder = nullptr;
    ASSERT_TRUE(PushLayer(&holder, &kRecording));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->next, nullptr);
    EXPECT_EQ(holder->source, &kRecording);
    EXPECT_EQ(holder->refCount.load(), 1);
    for (u32 i = 0; i < kStackHandlerCount; ++i)
    {
        // The handlers are copied into the layer, so that one layer can be changed without
        // touching its table or other layers made from it.
        EXPECT_EQ(holder->handlers[i], kRecording.handlers[i]);
    }
    // Release returns the number of references left; 0 means that the layer is gone and the
    // pointer must not be used again.
    EXPECT_EQ(ReleaseLayer(holder), 0);
}

// The stack from the top is read-only, recording, default. Read stops at the first, while open
// finds an empty slot there and goes on to the second.
TEST(FileStack, RequestsFallThroughToTheFirstLayerWithAHandler)
{
    PrivateStack stack;
    stack.Push(&FileStack_Default).Push(&kRecording).Push(&kReadOnlyLayer);
    StackLayer* top = stack.Top();
    StackLayer* middle = top->next;

    StackRequest read = Request(File::STACK_OP_READ);
    EXPECT_TRUE(DispatchRequest(stack.Holder(), &read));
    StackRequest open = Request(File::STACK_OP_OPEN);
    EXPECT_TRUE(DispatchRequest(stack.Holder(), &open));

    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].table, &kReadOnlyLayer);
    EXPECT_EQ(g_calls[0].layer, top);
    // The stack's own reference plus the dispatcher's.
    EXPECT_EQ(g_calls[0].refCount, 2);
    EXPECT_EQ(g_calls[1].table, &kRecording);
    EXPECT_EQ(g_calls[1].layer, middle);
    EXPECT_EQ(g_calls[1].op, static_cast<u32>(File::STACK_OP_OPEN));
    // The layer above holds one reference through its next link and the dispatcher adds one, so a
    // lower layer is protected during its call just as the top is.
    EXPECT_EQ(g_calls[1].refCount, 2);
    // The dispatcher gave its references back.
    EXPECT_EQ(top->refCount.load(), 1);
    // Back to the link from the layer above; a reference left behind on each request would keep
    // the layer from ever being freed.
    EXPECT_EQ(middle->refCount.load(), 1);
}

// Both layers see the one request, in order from the top, and the forwarding layer hands back the
// answer from beneath it.
TEST(FileStack, ForwardingRedispatchesOnTheLayerBeneath)
{
    PrivateStack stack;
    stack.Push(&FileStack_Default).Push(&kRecording).Push(&kForwarding);
    StackRequest request = Request(File::STACK_OP_GET_FILE_INFO);
    EXPECT_TRUE(DispatchRequest(stack.Holder(), &request));
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].table, &kForwarding);
    EXPECT_EQ(g_calls[1].table, &kRecording);
    EXPECT_EQ(g_calls[1].layer, stack.Top()->next);

    // Forwarded onto the default layer, the answer is its false.
    PrivateStack onDefault;
    onDefault.Push(&FileStack_Default).Push(&kForwarding);
    EXPECT_FALSE(DispatchRequest(onDefault.Holder(), &request));
    // Constructing onDefault emptied the list, so this is the forwarding call alone; the default
    // layer leaves no entry.
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST(FileStack, ARequestNoLayerHandlesIsFalseWithoutAnError)
{
    PrivateStack stack;
    stack.Push(&kReadOnlyLayer);
    // Any recognisable value will do: it must still be there afterwards, which shows that an
    // unhandled request neither sets nor clears the error.
    Debug::SetLastError(12345);
    const auto marker = Debug::ChainDepth();
    StackRequest open = Request(File::STACK_OP_OPEN);
    EXPECT_FALSE(DispatchRequest(stack.Holder(), &open));
    EXPECT_EQ(Debug::GetLastError(), 12345);
    EXPECT_EQ(Debug::ChainDepth(), marker);
    StackLayer* empty = nullptr;
    // An empty holder, no holder and no request all give a plain false, so callers may dispatch
    // before a stack exists.
    EXPECT_FALSE(DispatchRequest(&empty, &open));
    EXPECT_FALSE(DispatchRequest(nullptr, &open));
    EXPECT_FALSE(DispatchRequest(stack.Holder(), nullptr));
}

// An op is the offset of its handler, so values between two slots or past the last must be refused
// before the table is indexed.
TEST(FileStack, OpsThatAreNoHandlerOffsetCallNothing)
{
    PrivateStack stack;
    stack.Push(&kRecording);
    // 128, 132 and 0xFFFFFFFC are multiples of 4 and fail just the upper limit; the others are not
    // multiples, and 0xFFFFFFFF breaks both rules.
    for (u32 op : {1u, 2u, 3u, 13u, 123u, 125u, 128u, 132u, 0xFFFFFFFCu, 0xFFFFFFFFu})
    {
        StackRequest request = Request(op);
        EXPECT_FALSE(DispatchRequest(stack.Holder(), &request)) << op;
    }
    EXPECT_TRUE(g_calls.empty());
    for (u32 op = 0; op <= kStackOpLast; op += 4)
    {
        StackRequest request = Request(op);
        EXPECT_TRUE(DispatchRequest(stack.Holder(), &request)) << op;
    }
    // Offsets 0 to kStackOpLast in steps of 4 give kStackOpLast / 4 + 1 calls, which has to match
    // the number of slots.
    EXPECT_EQ(g_calls.size(), kStackHandlerCount);
}

// The default layer ends the search quietly: each op gets false, apart from shutdown, which
// succeeds, and the last error stays untouched.
TEST(FileStack, TheDefaultLayerAnswersFalseExceptShutdown)
{
    PrivateStack stack;
    stack.Push(&FileStack_Default);
    Debug::SetLastError(777);
    for (u32 op = 0; op <= kStackOpLast; op += 4)
    {
        StackRequest request = Request(op);
        EXPECT_EQ(DispatchRequest(stack.Holder(), &request), op == File::STACK_OP_SHUTDOWN) << op;
    }
    EXPECT_EQ(Debug::GetLastError(), 777);
}

TEST(FileStack, TheLastReferenceReleasesTheChainBeneath)
{
    StackLayer* stack = nullptr;
    ASSERT_TRUE(PushLayer(&stack, &FileStack_Default));
    ASSERT_TRUE(PushLayer(&stack, &kRecording));
    ASSERT_TRUE(PushLayer(&stack, &kOther));
    StackLayer* middle = FindLayer(&stack, &kRecording);
    ASSERT_NE(middle, nullptr);
    // One reference from the top layer's next link and one from FindLayer.
    EXPECT_EQ(middle->refCount.load(), 2);
    EXPECT_EQ(FindLayer(&stack, &kForwarding), nullptr);

    // The top goes; the middle layer lives on through the reference taken above.
    EXPECT_EQ(ReleaseLayer(stack), 0);
    EXPECT_EQ(middle->refCount.load(), 1);
    // Still readable because the middle layer owns it; releasing the top stopped at the first
    // layer that someone else still held.
    EXPECT_EQ(middle->next->refCount.load(), 1);
    // Its last reference takes the bottom with it (ASan reports anything left).
    EXPECT_EQ(ReleaseLayer(middle), 0);
    // Null counts as nothing to release and gives 0, so holders can be released without a check.
    EXPECT_EQ(ReleaseLayer(nullptr), 0);
}

TEST(FileStack, PopRemovesOnlyAMatchingTop)
{
    PrivateStack stack;
    stack.Push(&FileStack_Default).Push(&kRecording);
    StackLayer* bottom = stack.Top()->next;
    // The default layer is on the stack but not on top. Removing it would pull a layer out from
    // under another, so the pop fails and changes nothing.
    EXPECT_FALSE(PopLayer(stack.Holder(), &FileStack_Default));
    EXPECT_EQ(stack.Top()->source, &kRecording);
    EXPECT_TRUE(PopLayer(stack.Holder(), &kRecording));
    EXPECT_EQ(stack.Top(), bottom);
    // Still one reference, now held by the holder in place of the popped layer's link.
    EXPECT_EQ(bottom->refCount.load(), 1);
    EXPECT_TRUE(PopLayer(stack.Holder(), &FileStack_Default));
    EXPECT_EQ(stack.Top(), nullptr);
    EXPECT_FALSE(PopLayer(stack.Holder(), &FileStack_Default));
}

TEST(FileStack, AssignAdjustsBothCounts)
{
    // MakeLayer hands over one reference that belongs to the test, so each count here is that one
    // plus the holder's if it points there.
    StackLayer* a = MakeLayer(&kRecording);
    StackLayer* b = MakeLayer(&kOther);
    StackLayer* holder = nullptr;
    AssignLayer(&holder, a);
    EXPECT_EQ(a->refCount.load(), 2);
    AssignLayer(&holder, a); // the same layer: nothing changes
    EXPECT_EQ(a->refCount.load(), 2);
    // Moves the holder's reference: a drops from 2 to 1 while b rises from 1 to 2.
    AssignLayer(&holder, b);
    EXPECT_EQ(a->refCount.load(), 1);
    EXPECT_EQ(b->refCount.load(), 2);
    // Assigning null is how a holder gives up its reference; the test's own two are released
    // below.
    AssignLayer(&holder, nullptr);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(b->refCount.load(), 1);
    ReleaseLayer(a);
    ReleaseLayer(b);
}

TEST(FileStack, CloneMakesEveryLayerAfreshFromItsTable)
{
    PrivateStack stack;
    stack.Push(&FileStack_Default).Push(&kRecording).Push(&kOther);
    // Changes this one layer and leaves kOther as it was, so a clone copied from the layer would
    // have a null here and one built from the table would not.
    stack.Top()->handlers[0] = nullptr; // changed after it was made
    StackLayer* clone = nullptr;
    ASSERT_TRUE(CloneStack(stack.Holder(), &clone));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, stack.Top());
    EXPECT_EQ(SourceAt(clone, 0), &kOther);
    EXPECT_EQ(SourceAt(clone, 1), &kRecording);
    EXPECT_EQ(SourceAt(clone, 2), &FileStack_Default);
    EXPECT_EQ(SourceAt(clone, 3), nullptr);
    EXPECT_EQ(clone->handlers[0], kOther.handlers[0]);
    // The clone belongs to its holder alone and is released separately from the original stack.
    EXPECT_EQ(clone->refCount.load(), 1);
    ReleaseLayer(clone);
}

TEST(FileStack, ABootstrapLayerOnAPrivateStackServesWithoutTouchingTheGlobalSlot)
{
    // Held until the final comparison. Otherwise the layer could be freed and a new one made at
    // the same address, and the pointers would match by chance.
    StackLayer* global = nullptr;
    AcquireFileStack(&global);
    PrivateStack stack;
    stack.Push(&FileStack_Bootstrap);
    StackRequest kind = Request(File::STACK_OP_GET_PATH_KIND);
    kind.path = "/";
    EXPECT_TRUE(DispatchRequest(stack.Holder(), &kind));
    EXPECT_EQ(kind.infoData.kind, kKindDirectory);
    // The bootstrap layer answers from where it is and is not exchanged for the system layers, as
    // happens in the global slot.
    EXPECT_EQ(stack.Top()->source, &FileStack_Bootstrap);
    StackLayer* after = nullptr;
    AcquireFileStack(&after);
    EXPECT_EQ(after, global);
    ReleaseLayer(after);
    ReleaseLayer(global);
}

// Acquiring the stack does not install anything: the bootstrap layer is still alone at that point.
// It takes a request to put the two system layers in its place.
TEST_F(GlobalStack, TheFirstRequestInstallsPosixOverDefault)
{
    StackLayer* top = nullptr;
    AcquireFileStack(&top);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->source, &FileStack_Bootstrap);
    EXPECT_EQ(top->next, nullptr);
    ReleaseLayer(top);

    // Any op will do.
    EXPECT_FALSE(File::IsAbsolutePath("relative"));
    AcquireFileStack(&top);
    EXPECT_EQ(SourceAt(top, 0), &FileStack_Posix);
    EXPECT_EQ(SourceAt(top, 1), &FileStack_Default);
    EXPECT_EQ(SourceAt(top, 2), nullptr);
    ReleaseLayer(top);
    // Replaced and not merely covered; otherwise the search would find it further down.
    EXPECT_EQ(FindLayer(&FileStack_Bootstrap), nullptr);
}

// A push counts as first use and brings the system layers in beneath the new one, so no bootstrap
// layer is left under it to replace the stack later.
TEST_F(GlobalStack, APushBeforeTheFirstRequestSitsAboveTheSystemLayers)
{
    ASSERT_TRUE(PushLayer(GetFileStack(), &kForwarding));
    StackLayer* top = nullptr;
    AcquireFileStack(&top);
    EXPECT_EQ(SourceAt(top, 0), &kForwarding);
    EXPECT_EQ(SourceAt(top, 1), &FileStack_Posix);
    EXPECT_EQ(SourceAt(top, 2), &FileStack_Default);
    ReleaseLayer(top);
    EXPECT_EQ(File::GetPathKind("/"), 2);
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_TRUE(PopLayer(GetFileStack(), &kForwarding));
    EXPECT_EQ(File::GetPathKind("/"), 2);
    // Still the one call from before the pop, so the second question no longer passed through the
    // removed layer.
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(GlobalStack, BelowStreamingIsThePosixLayer)
{
    // Gets the system layers installed first, so that the top taken next is the Posix layer and
    // not a bootstrap layer about to be replaced.
    EXPECT_EQ(File::GetPathKind("/"), 2);
    StackLayer* top = nullptr;
    StackLayer* below = nullptr;
    AcquireFileStack(&top);
    AcquireStackBelowStreaming(&below);
    EXPECT_EQ(below, top); // no streaming layer: the top
    ReleaseLayer(below);

    ASSERT_TRUE(PushLayer(GetFileStack(), &FileStack_Streaming));
    AcquireStackBelowStreaming(&below);
    // The layer that was on top before is now the one under streaming: the same object, not a new
    // one.
    EXPECT_EQ(below, top);
    EXPECT_EQ(below->source, &FileStack_Posix);
    // A layer above the streaming layer changes nothing.
    ASSERT_TRUE(PushLayer(GetFileStack(), &kForwarding));
    StackLayer* belowAgain = nullptr;
    AcquireStackBelowStreaming(&belowAgain);
    // The search looks for the streaming layer wherever it is in the stack, so layers above it
    // make no difference.
    EXPECT_EQ(belowAgain, top);
    ReleaseLayer(belowAgain);
    ReleaseLayer(below);

    // The whole stack sees what streaming claims; the local forms see the disk.
    const char* missing = "/nonexistent/halvorne/file";
    // The same missing path gives two answers: from the top the streaming layer claims it as a
    // file, while the local forms start beneath that layer and do not find it.
    EXPECT_TRUE(File::IsFile(missing));
    EXPECT_FALSE(File::IsLocalFile(missing));
    EXPECT_FALSE(File::ExistsLocally(missing));
    EXPECT_TRUE(File::IsLocalDirectory("/"));

    // Layers come off in the reverse order of pushing, so this one has to wait for the layer above
    // it.
    EXPECT_FALSE(PopLayer(GetFileStack(), &FileStack_Streaming)); // not on top
    EXPECT_TRUE(PopLayer(GetFileStack(), &kForwarding));
    EXPECT_TRUE(PopLayer(GetFileStack(), &FileStack_Streaming));
    EXPECT_FALSE(File::IsFile(missing));
    ReleaseLayer(top);
}

TEST_F(GlobalStack, IoFlagsReachTheHandlingLayerUnchanged)
{
    // This recorder does not forward, which is what allows the invented file pointer below: no
    // layer that would use it gets the request.
    ASSERT_TRUE(PushLayer(GetFileStack(), &kRecording));
    char byte = 0;
    u32 count = 1;
    auto* file = reinterpret_cast<File::File*>(&byte); // never touched by the recorder
    // 0xA5A5 and 0x5A5A differ in all sixteen bits, so a lost bit or flags carried over from the
    // other call would be noticed.
    EXPECT_TRUE(File::ReadAt(file, &byte, 7, &count, 0xA5A5));
    EXPECT_TRUE(File::WriteAt(file, &byte, 7, &count, 0x5A5A));
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].op, static_cast<u32>(File::STACK_OP_READ_AT));
    EXPECT_EQ(g_calls[0].ioFlags, 0xA5A5u);
    EXPECT_EQ(g_calls[1].op, static_cast<u32>(File::STACK_OP_WRITE_AT));
    EXPECT_EQ(g_calls[1].ioFlags, 0x5A5Au);
    EXPECT_TRUE(PopLayer(GetFileStack(), &kRecording));
}

// One request goes in at the top and each layer passes it on, so the forwarding layer records it
// once.
TEST_F(GlobalStack, ShutdownSendsOneShutdownAndEmptiesTheSlot)
{
    ASSERT_TRUE(PushLayer(GetFileStack(), &kForwarding));
    StackLayer* kept = FindLayer(&kForwarding);
    ASSERT_NE(kept, nullptr);
    ShutdownFileStack();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].op, static_cast<u32>(File::STACK_OP_SHUTDOWN));
    // A reference held across the shutdown keeps its layer alive.
    EXPECT_EQ(kept->refCount.load(), 1);
    ReleaseLayer(kept);
    // The search has nothing left to find, because the slot no longer leads to the old layers.
    EXPECT_EQ(FindLayer(&kForwarding), nullptr);
    // The next use starts from a bootstrap layer again.
    StackLayer* top = nullptr;
    AcquireFileStack(&top);
    EXPECT_EQ(top->source, &FileStack_Bootstrap);
    ReleaseLayer(top);
    // The stack is not closed for good: a request after the shutdown installs the system layers
    // again and gets its answer.
    EXPECT_EQ(File::GetPathKind("/"), 2);
}

TEST_F(GlobalStack, ReplaceLayerTableSwapsHandlersAndKinds)
{
    ASSERT_TRUE(PushLayer(GetFileStack(), &kRecording));
    // The layer stays where it is and takes on the other table's handlers and identity, so from
    // here on it is found and popped by kOther.
    ReplaceLayerTable(&kRecording, &kOther);
    EXPECT_EQ(FindLayer(&kRecording), nullptr);
    EXPECT_EQ(File::GetPathKind("/"), 0); // the recorder leaves the kind at 0
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].table, &kOther);
    EXPECT_TRUE(PopLayer(GetFileStack(), &kOther));
}

// The exchange moves ownership both ways: the caller's layer goes into the slot, and the slot's
// former reference comes back in the holder, to be released by the caller.
TEST_F(GlobalStack, ExchangeSwapsTheGlobalStack)
{
    StackLayer* mine = nullptr;
    ASSERT_TRUE(PushLayer(&mine, &kRecording));
    StackLayer* original = mine;
    ExchangeFileStack(&mine);
    // A kind of 0 means that the recorder answered, since it returns true without filling in the
    // kind; the system layers would give 2.
    EXPECT_EQ(File::GetPathKind("/"), 0);
    EXPECT_EQ(g_calls.size(), 1u);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->source, &FileStack_Bootstrap);
    // An empty holder puts a fresh bootstrap layer in.
    StackLayer* none = nullptr;
    ExchangeFileStack(&none);
    EXPECT_EQ(none, original);
    // The fresh bootstrap layer has installed the system layers for this request, so the root
    // directory is recognised again.
    EXPECT_EQ(File::GetPathKind("/"), 2);
    ReleaseLayer(none);
    ReleaseLayer(mine);
}

TEST_F(GlobalStack, DispatchOnTheGlobalCellHoldsItsOwnReference)
{
    StackRequest request = Request(File::STACK_OP_GET_PATH_KIND);
    request.path = "/";
    // Sent to the bootstrap layer in the global cell, which installs the system layers and still
    // gives this first request its proper answer.
    EXPECT_TRUE(DispatchRequest(GetFileStack(), &request));
    EXPECT_EQ(request.infoData.kind, kKindDirectory);
    ASSERT_TRUE(PushLayer(GetFileStack(), &kRecording));
    StackLayer* found = FindLayer(GetFileStack(), &kRecording);
    ASSERT_NE(found, nullptr);
    // Measured and not assumed, because besides the slot and this test, the thread itself may hold
    // a reference.
    const int outside = found->refCount.load();
    EXPECT_TRUE(DispatchRequest(GetFileStack(), &request));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].layer, found);
    // One more than outside the call: the dispatcher's own, which keeps the layer alive even if it
    // is popped while its handler runs. The next check shows it being returned.
    EXPECT_EQ(g_calls[0].refCount, outside + 1);
    EXPECT_EQ(found->refCount.load(), outside);
    ReleaseLayer(found);
    EXPECT_TRUE(PopLayer(GetFileStack(), &kRecording));
}
} // namespace

namespace
{
// Looks the name up first and gives null for an unknown one, so a missing registration ends in a
// clear failed assertion.
const Using::Module* ModuleNamed(const char* name)
{
    u16 id = 0;
    return Using::FindModuleId(name, id) ? Using::Global().GetModule(id) : nullptr;
}

// Names of the modules this one depends on, in list order. The links hold ids, which the global
// registry turns into modules.
std::vector<std::string> UsesOf(const Using::Module* module)
{
    std::vector<std::string> names;
    for (const Using::Link* link = module->dependencies; link; link = link->next)
    {
        names.emplace_back(Using::Global().GetModule(link->module)->name);
    }
    return names;
}

TEST(FileModule, RegisteredInTheStartUpSequence)
{
    // The rest of the test reads what start-up has left behind, so it stops here if the sequence
    // has not run.
    ASSERT_TRUE(Startup::HasRun());
    // A position of 0 or more shows that the step took its place in the run.
    EXPECT_GE(Startup::RunPosition(Startup::STEP_FILE_USE), 0);
    EXPECT_GE(Startup::RunPosition(Startup::STEP_FILE_STACK), 0);

    const Using::Module* file = ModuleNamed("Halvorne::File");
    ASSERT_NE(file, nullptr);
    // The hook is the very function the tests above call, so what they show about shutdown also
    // holds when the registry runs it.
    EXPECT_EQ(file->shutdown, &File::ShutdownFileStack);
    // Vectors compare in order, so this fixes the order of the dependencies as well as their
    // names.
    EXPECT_EQ(UsesOf(file), (std::vector<std::string>{"Halvorne::Memory", "Halvorne::ThreadLocalStorage",
                                                      "Halvorne::Inode"}));
    // Its plain use, its registration, and the registry's global use.
    EXPECT_EQ(file->useCount, 3);

    const Using::Module* inode = ModuleNamed("Halvorne::Inode");
    ASSERT_NE(inode, nullptr);
    EXPECT_EQ(inode->shutdown, &Inode::Shutdown);
    EXPECT_EQ(UsesOf(inode), (std::vector<std::string>{"Halvorne::Memory"}));
    EXPECT_EQ(inode->useCount, 2); // its registration, and "Halvorne::File"
}
} // namespace
