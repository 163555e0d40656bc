/*
 * Runs layer descriptors against memory, so a test can see which requests reach the bottom and
 * make writes there fail or go bad. FakeStream fills the fake's bytes, builds a Stack from the
 * descriptors and ties both to one IOStream. Open, Close and Purge pass a request to IssueRequest
 * when the test calls them, and a fake operation finds its state through the stream's handler.
 * Reads and writes are logged before they are carried out, so refused ones appear in the log too.
 */
#pragma once
// Composes a layer stack from descriptors for the writing layers' tests, the way the
// stack manager does (each slot a new level leaves empty is closed up from below), over
// a counting fake bottom layer that keeps its bytes in memory.

#include "archive/stream/IOStream.h"

#include <memory>
#include <vector>

namespace WritingTest
{
using namespace System_Vorna;

// The defaulted equality lets a test compare a whole log with a list of expected transfers.
struct Transfer
{
    u64 offset;
    u32 amount;
    friend bool operator==(const Transfer&, const Transfer&) = default;
};

// The fake bottom layer's state, reached through the stream's handler word.
struct FakeLower
{
    std::vector<u8> bytes;
    std::vector<Transfer> reads;
    std::vector<Transfer> writes;
    int closes = 0;
    int flushes = 0;
    // A failing write is still logged, but the stored bytes stay as they were.
    bool failWrites = false;
    bool corruptWrites = false; // the first byte of every write lands flipped
};

// The cast is unchecked, so the stream's handler must point to a FakeLower.
inline FakeLower* Fake(IORequest* request)
{
    return static_cast<FakeLower*>(request->stream->handler);
}

inline bool FakeOpen(IOLayer*, IORequest*) { return true; }
inline bool FakeClose(IOLayer*, IORequest* r)
{
    ++Fake(r)->closes;
    return true;
}
inline bool FakeRead(IOLayer*, IORequest* r)
{
    FakeLower* f = Fake(r);
    // Logged before the amount is cut below, so the log shows what was asked for, not what was
    // delivered.
    f->reads.push_back({r->offset, r->amount});
    // Reading exactly at the end succeeds with an amount of 0; one byte further fails.
    if (r->offset > f->bytes.size())
    {
        return false;
    }
    const u64 left = f->bytes.size() - r->offset;
    // A short read is reported through the amount: with 10 bytes stored, 4 asked for at offset 8
    // become 2.
    r->amount = left < r->amount ? static_cast<u32>(left) : r->amount;
    std::copy(f->bytes.begin() + static_cast<long>(r->offset),
              f->bytes.begin() + static_cast<long>(r->offset + r->amount), r->buffer);
    return true;
}
inline bool FakeWrite(IOLayer*, IORequest* r)
{
    FakeLower* f = Fake(r);
    f->writes.push_back({r->offset, r->amount});
    if (f->failWrites)
    {
        return false;
    }
    // Growing fills any gap with zeros: 5 bytes written at offset 10 into a store of 4 make it 15
    // long, with bytes 4 to 9 zero.
    if (f->bytes.size() < r->offset + r->amount)
    {
        f->bytes.resize(r->offset + r->amount);
    }
    std::copy(r->buffer, r->buffer + r->amount, f->bytes.begin() + static_cast<long>(r->offset));
    // The write still reports success, so the damage shows only when the bytes are read or
    // checked. An empty write is left out because its offset may lie past the end.
    if (f->corruptWrites && r->amount > 0)
    {
        f->bytes[r->offset] ^= 0xFF;
    }
    return true;
}
inline bool FakeFlush(IOLayer*, IORequest* r)
{
    ++Fake(r)->flushes;
    return true;
}
inline bool FakeGetSize(IOLayer*, IORequest* r)
{
    // The size travels in the request's offset field, here and in FakeSetSize.
    r->offset = Fake(r)->bytes.size();
    return true;
}
inline bool FakeSetSize(IOLayer*, IORequest* r)
{
    Fake(r)->bytes.resize(r->offset);
    return true;
}
inline bool FakePurge(IOLayer*, IORequest*) { return true; }

inline const IOLayer& FakeLayer()
{
    // The operations are listed in slot order. Slots left null here stay null at the bottom, since
    // no level lies below to fill them.
    static const IOLayer layer = {
        0x1, nullptr,
        {FakeOpen, FakeClose, FakeRead, FakeWrite, FakeFlush, FakeGetSize, FakeSetSize, nullptr, nullptr, FakePurge,
         nullptr}};
    return layer;
}

// Levels bottom up; the last is the top.
class Stack
{
public:
    explicit Stack(const std::vector<const IOLayer*>& bottomUp)
    {
        for (const IOLayer* descriptor : bottomUp)
        {
            // The descriptor is copied because below, id and the slots are changed per stack, and
            // a descriptor such as FakeLayer's is shared.
            auto level = std::make_unique<IOLayer>(*descriptor);
            level->below = m_levels.empty() ? nullptr : m_levels.back().get();
            if (level->below != nullptr)
            {
                // The ids add up on the way, so the top level's id has the bits of all levels: 0x1
                // under 0x4 gives 0x5.
                level->id |= level->below->id;
            }
            m_levels.push_back(std::move(level));
            for (int slot = 0; slot < IO_SLOT_COUNT; ++slot)
            {
                if (m_levels.back()->ops[slot] != nullptr)
                {
                    continue;
                }
                // Walks from the new level down, each taking its lower neighbour's operation
                // before that one is overwritten. With a at the bottom, b above it and an empty
                // new level, the slots become null, a, b from the bottom up. An operation thus
                // sits one level higher, and its own level's slot holds the next one down.
                for (IOLayer* l = m_levels.back().get(); l != nullptr; l = l->below)
                {
                    l->ops[slot] = l->below != nullptr ? l->below->ops[slot] : nullptr;
                }
            }
        }
    }
    // Needs at least one descriptor to have been given, as an empty vector has no back().
    [[nodiscard]] IOLayer* Top() const { return m_levels.back().get(); }

private:
    // Held by pointer so that the below links stay valid when the vector grows.
    std::vector<std::unique_ptr<IOLayer>> m_levels;
};

// A stream over a stack and a fake, opened.
struct FakeStream
{
    explicit FakeStream(const std::vector<const IOLayer*>& bottomUp, u64 size = 0) : stack(bottomUp)
    {
        fake.bytes.resize(size);
        for (u64 i = 0; i < size; ++i)
        {
            // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0,
            // while byte 256 is 1792 + 1, which is 1 as a u8. Data read from the wrong block
            // therefore shows.
            fake.bytes[i] = static_cast<u8>(i * 7 + i / 251);
        }
        // The stream points at this object's own fake, so a FakeStream has to stay where it was
        // built.
        stream.handler = &fake;
        stream.stack = stack.Top();
    }
    [[nodiscard]] bool Open()
    {
        IORequest request{};
        request.op = IO_OPEN;
        request.stream = &stream;
        return IssueRequest(&stream, &request);
    }
    [[nodiscard]] bool Close()
    {
        IORequest request{};
        request.op = IO_CLOSE;
        request.stream = &stream;
        return IssueRequest(&stream, &request);
    }
    [[nodiscard]] bool Purge()
    {
        IORequest request{};
        request.op = IO_PURGE;
        request.stream = &stream;
        return IssueRequest(&stream, &request);
    }
    FakeLower fake;
    Stack stack;
    IOStream stream;
};
} // namespace WritingTest
