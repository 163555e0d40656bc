// Composition of layer stacks, dispatch through them, and the plain layers.
#include "archive/stream/IOStackManager.h"
#include "archive/stream/IOStream.h"
#include "archive/stream/MemoryLayer.h"
#include "archive/stream/PhysicalAddressSpan.h"
#include "core/base/ModuleRegistry.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace System_Vorna;

namespace
{
// A stand-in for the checksum layer that records the operations it sees.
std::string g_trace;

// Notes the operation as "C", its number and a space, then hands the request on, so the layers
// below still do the real work and the trace shows which calls came through here.
bool TraceOp(IOLayer* self, IORequest* request)
{
    g_trace += "C" + std::to_string(request->op) + " ";
    return PassDown(self, request);
}

// Operations whose slot is null are not traced; in a composed stack they go straight to the layer
// that implements them further down.
constexpr IOLayer kTracingLayer = {
    IO_LAYER_CHECKSUM, nullptr, {TraceOp, TraceOp, TraceOp, TraceOp, nullptr, nullptr, TraceOp, nullptr, nullptr, nullptr, nullptr}};

// A stack is composed once per flag set and then shared, so equal flags give the same pointer.
// Callers must not treat a returned stack as their own copy.
TEST(IOStackTest, SameFlagsGiveTheSameStack)
{
    EXPECT_EQ(IOStackManager::GetLayerStack(0x11), IOStackManager::GetLayerStack(0x11));
    EXPECT_NE(IOStackManager::GetLayerStack(0x11), IOStackManager::GetLayerStack(0x1));
    // Flag 0x80 alone pushes nothing; 0x40 pushes a layer without operations.
    IOLayer* empty = IOStackManager::GetLayerStack(0x40);
    IOLayer* none = IOStackManager::GetLayerStack(0);
    // A layer without operations takes each slot from the stack below it, so the slots match those
    // of the empty stack. Even that one has no null slot, so dispatch needs no null check.
    for (int slot = 0; slot < IO_SLOT_COUNT; ++slot)
    {
        EXPECT_NE(empty->ops[slot], nullptr);
        EXPECT_EQ(empty->ops[slot], none->ops[slot]);
    }
    IOLayer* alignOnly = IOStackManager::GetLayerStack(0x80);
    for (int slot = 0; slot < IO_SLOT_COUNT; ++slot)
    {
        EXPECT_EQ(alignOnly->ops[slot], none->ops[slot]);
    }
    // Flag 0x8000 leaves the base-position layer out: the file layer's read is the top's.
    EXPECT_NE(IOStackManager::GetLayerStack(0x8001)->ops[IO_SLOT_READ], IOStackManager::GetLayerStack(0x1)->ops[IO_SLOT_READ]);
    EXPECT_EQ(IOStackManager::GetLayerStack(0x1)->id & IO_LAYER_FILE, IO_LAYER_FILE);
}

TEST(IOStackTest, TheManagersModuleUsesTheMemoryModule)
{
    (void)IOStackManager::GetLayerStack(0x1); // the first use registers the module
    Halvorne::Using::Registry& registry = Halvorne::Using::Global();
    Halvorne::u16 id = 0;
    Halvorne::u16 memory = 0;
    ASSERT_TRUE(registry.FindModuleId("System_Vorna::IOStackManager", id));
    ASSERT_TRUE(registry.FindModuleId("Halvorne::Memory", memory));
    const Halvorne::Using::Module* module = registry.GetModule(id);
    ASSERT_NE(module, nullptr);
    // Its one use is of the memory module, which its shutdown gives back.
    ASSERT_EQ(module->dependencyCount, 1);
    ASSERT_NE(module->dependencies, nullptr);
    EXPECT_EQ(module->dependencies->module, memory);
    EXPECT_EQ(module->dependencies->next, nullptr);
    EXPECT_GE(registry.GetModule(memory)->useCount, 1);
    EXPECT_NE(module->shutdown, nullptr) << "its shutdown waits for the use to be given back";
}

TEST(IOStackTest, NullStackFailsAllButTheSpan)
{
    IOStream stream;
    stream.stack = IOStackManager::GetLayerStack(IO_LAYER_NO_HANDLER);
    IORequest request{};
    request.stream = &stream;
    // One request object serves all the codes, since only op matters to a stack that refuses.
    for (u32 code : {IO_OPEN, IO_READ, IO_WRITE, IO_FLUSH, IO_GET_SIZE, IO_PURGE})
    {
        request.op = code;
        EXPECT_FALSE(IssueRequest(&stream, &request)) << code;
    }
    // The span query is the exception: with no layer to translate it, the range it was given is
    // already the answer and comes back untouched.
    request.op = IO_GET_PHYSICAL_ADDRESS_SPAN;
    request.offset = 77;
    request.amount = 5;
    EXPECT_TRUE(IssueRequest(&stream, &request));
    EXPECT_EQ(request.offset, 77u);
    EXPECT_EQ(request.amount, 5u);
}

TEST(IOStackTest, OperationsRunThroughTheLayersThatImplementThem)
{
    // The descriptor table belongs to the manager and outlives this test, so the tracing layer has
    // to be taken out again at the end.
    IOStackManager::SetLayerDescriptor(IO_LAYER_CHECKSUM, &kTracingLayer);
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "f", "0123456789");
    g_trace.clear();
    HSFILERecord* file = OpenDiskStream((dir / "f").c_str(), IO_LAYER_FILE | IO_LAYER_CHECKSUM | IO_LAYER_LOCK, 0x1005);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(g_trace, "C8 ");
    EXPECT_NE(file->stream->mutex, nullptr);
    // Set after the open, so it moves later requests only. Logical offset 2 then means file offset
    // 6, where 4 of the 8 requested bytes remain; a short read still counts as success.
    file->stream->basePosition = 4;
    char buffer[8] = {};
    u32 got = 0;
    g_trace.clear();
    ASSERT_TRUE(StreamReadAt(file->stream, buffer, 2, 8, &got));
    EXPECT_EQ(g_trace, "C16 ");
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buffer, got), "6789");
    EXPECT_EQ(StreamGetSize(file->stream), 6u); // the base position is taken off
    // Drops whatever the read and the size query left in the trace, so that what follows comes
    // from the teardown alone.
    g_trace.clear();
    FreeFileRecord(file);
    EXPECT_EQ(g_trace, "C12 "); // exactly one Close
    // Without this, later stacks with the checksum flag could still run through kTracingLayer.
    IOStackManager::SetLayerDescriptor(IO_LAYER_CHECKSUM, nullptr);
}

TEST(IOStackTest, OnlyAMarkedRequestReachesInFrontOfTheBase)
{
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "f", "0123456789");
    HSFILERecord* file = OpenDiskStream((dir / "f").c_str(), IO_LAYER_FILE | IO_LAYER_LOCK, 0x1007);
    ASSERT_NE(file, nullptr);
    IOStream* stream = file->stream;
    // With the base at 4, position -4 is the first byte of the file and -5 would lie one byte in
    // front of it.
    stream->basePosition = 4;
    struct Case
    {
        Halvorne::i64 position;
        bool marked;
        bool ok;
        const char* bytes;
    };
    // INT64_MIN checks that the range test itself does not overflow. The unmarked negative
    // positions matter because -4 as u64 plus a base of 4 wraps round to 0, which would look like
    // a valid file offset.
    const Case cases[] = {
        {-4, true, true, "0123"},  {-1, true, true, "3456"},  {2, true, true, "6789"},
        {-5, true, false, ""},     {-4, false, false, ""},    {INT64_MIN, true, false, ""},
        {-1, false, false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.position);
        SCOPED_TRACE(c.marked);
        char buffer[4] = {};
        u32 got = 0;
        const bool ok = c.marked ? StreamReadBeforeBase(stream, buffer, c.position, 4, &got)
                                 : StreamReadAt(stream, buffer, static_cast<u64>(c.position), 4, &got);
        EXPECT_EQ(ok, c.ok);
        // On a refused read got has to stay 0, so the string is empty as the table expects.
        EXPECT_EQ(std::string(buffer, got), c.bytes);
    }
    // Position -3 is file offset 1, so "ab" replaces the bytes at 1 and 2. The two refused writes
    // below must leave no trace in the file.
    ASSERT_TRUE(StreamWriteBeforeBase(stream, "ab", -3, 2));
    EXPECT_FALSE(StreamWriteBeforeBase(stream, "z", -5, 1));
    EXPECT_FALSE(StreamWriteAt(stream, "z", static_cast<u64>(-3), 1));
    FreeFileRecord(file);
    EXPECT_EQ(TestSupport::ReadFile(dir / "f"), "0ab3456789");
}

TEST(IOStackTest, FileLayerPrefersTheAlternateNameAndKnowsEmptyFiles)
{
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "empty", "");
    // The stream is put together by hand instead of through OpenDiskStream, so that the open
    // request can carry two different names.
    IOStream* stream = IOStream::Allocate(nullptr, nullptr, nullptr, 0);
    ASSERT_NE(stream, nullptr);
    stream->stack = IOStackManager::GetLayerStack(IO_LAYER_FILE);
    IORequest open{};
    open.op = IO_OPEN;
    open.stream = stream;
    const std::string wrong = dir / "missing";
    const std::string right = dir / "empty";
    open.name = wrong.c_str();
    open.alternateName = right.c_str();
    open.flags = 0x1005;
    ASSERT_TRUE(IssueRequest(stream, &open));
    EXPECT_STREQ(stream->name, right.c_str());
    EXPECT_EQ(stream->entry.storedSize, 0u);
    EXPECT_EQ(stream->entry.fileSize, 0u);
    char c = 0;
    // Preset to a value other than 0, so the test sees that a read of an empty file really writes
    // the count.
    u32 got = 9;
    EXPECT_TRUE(StreamReadAt(stream, &c, 0, 1, &got));
    EXPECT_EQ(got, 0u);
    // Allocate hands out a stream with no reference counted yet, so one AddReference is balanced
    // by one Release, which reports 0 and ends the stream.
    IOStream::AddReference(stream);
    EXPECT_EQ(IOStream::Release(stream), 0);
}

int g_closes = 0;

// Answers each operation itself and passes nothing down, so it can stand as a complete stack with
// no real file beneath it.
bool CountClose(IOLayer*, IORequest* request)
{
    g_closes += request->op == IO_CLOSE ? 1 : 0;
    return true;
}

TEST(IOStackTest, TheHolderFormOfReleaseClearsTheHolderOnceTheStreamIsGone)
{
    // Lives on the test's stack and the stream only points to it, so it has to outlast the last
    // Release, which still sends a Close through it.
    IOLayer counting{0, nullptr, {}};
    for (IOOperation& op : counting.ops)
    {
        op = CountClose;
    }
    IOStream* stream = IOStream::Allocate("held", nullptr, nullptr, 0);
    ASSERT_NE(stream, nullptr);
    stream->stack = &counting;
    IOStream* holder = nullptr;
    // Assign counts a reference for each holder, so after the second one the stream has two and
    // the first Release leaves 1.
    IOStream::Assign(&holder, stream);
    IOStream* other = nullptr;
    IOStream::Assign(&other, stream);
    g_closes = 0;
    // Another holder still has the stream: this holder keeps its pointer.
    EXPECT_EQ(IOStream::Release(&holder), 1);
    EXPECT_EQ(holder, stream);
    EXPECT_EQ(g_closes, 0);
    // The last reference: one Close, and the holder no longer points at the stream.
    EXPECT_EQ(IOStream::Release(&other), 0);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(g_closes, 1);
    // Empty holders, or none, change nothing.
    EXPECT_EQ(IOStream::Release(&other), 0);
    EXPECT_EQ(IOStream::Release(static_cast<IOStream**>(nullptr)), 0);
    EXPECT_EQ(g_closes, 1);
}

TEST(IOStackTest, MemoryLayerGrowsAndBoundsItsReads)
{
    HSFILERecord* file = OpenMemoryStream(nullptr);
    ASSERT_NE(file, nullptr);
    IOStream* stream = file->stream;
    // A new memory stream already reports its initial 32768 bytes as its size, before anything has
    // been written.
    EXPECT_EQ(StreamGetSize(stream), 32768u);
    ASSERT_TRUE(StreamWriteAt(stream, "abcdefghij", 40000, 10));
    EXPECT_EQ(StreamGetSize(stream), 40010u);
    char buffer[16];
    u32 got = 0;
    // Reading exactly at the end succeeds with 0 bytes, while one byte further on is an error. At
    // 40005 only 5 of the 16 requested bytes are left.
    EXPECT_TRUE(StreamReadAt(stream, buffer, 40010, 4, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(StreamReadAt(stream, buffer, 40011, 4, &got));
    EXPECT_TRUE(StreamReadAt(stream, buffer, 40005, 16, &got));
    EXPECT_EQ(std::string(buffer, got), "fghij");
    // The end of this write would be 2^32, one more than a 32-bit size can hold, so it is refused
    // although the start offset still fits.
    EXPECT_FALSE(StreamWriteAt(stream, "x", 0xFFFFFFFFull, 1));
    EXPECT_FALSE(StreamReadAt(stream, buffer, 1ull << 32, 1, &got));
    EXPECT_TRUE(StreamSetSize(stream, 3));
    EXPECT_EQ(StreamGetSize(stream), 3u);
    EXPECT_FALSE(StreamSetSize(stream, 1ull << 32));
    FreeFileRecord(file);
}

TEST(IOStackTest, MemoryLayerUsesAGivenBufferWithoutOwningIt)
{
    // The buffer stays the caller's: freeing the record must neither release nor replace it, so
    // the test frees it itself afterwards.
    u8* data = static_cast<u8*>(std::malloc(4));
    std::memcpy(data, "wxyz", 4);
    MemoryBuffer buffer{4, data};
    HSFILERecord* file = OpenMemoryStream(&buffer);
    ASSERT_NE(file, nullptr);
    char out[4];
    // The count pointer may be null when the caller needs only success or failure.
    ASSERT_TRUE(StreamReadAt(file->stream, out, 1, 3, nullptr));
    EXPECT_EQ(std::string(out, 3), "xyz");
    FreeFileRecord(file);
    EXPECT_EQ(buffer.data, data);
    std::free(buffer.data);
}
} // namespace

namespace
{
TEST(IOStackTest, PhysicalSpanOfAPlainStreamIsUnchanged)
{
    HSFILERecord* file = OpenMemoryStream(nullptr);
    ASSERT_NE(file, nullptr);
    Halvorne::u64 offset = 100;
    Halvorne::u32 amount = 20;
    // With no archive beneath the stream there is nothing to translate, so the query succeeds and
    // both values stay as given.
    EXPECT_TRUE(SFileGetPhysicalAddressSpan(file, &offset, &amount, true));
    EXPECT_EQ(offset, 100u);
    EXPECT_EQ(amount, 20u);
    FreeFileRecord(file);
}
} // namespace
