// Windowed frame-pointer walks.
#include "diagnostics/inspection/Backtrace.h"

#include "diagnostics/inspection/SafeMemory.h"
#include "diagnostics/inspection/ThreadRegisters.h"
#include "diagnostics/inspection/ThreadStacks.h"
#include "diagnostics/inspection/ThreadSuspender.h"

#include <signal.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace Halvorne::Crash
{
namespace
{
// A damaged chain may loop only upwards, so it ends; this bounds the work anyway.
constexpr long kMaxSteps = 1L << 22;
// A return address this close after the trampoline's start marks a signal frame.
constexpr word kTrampolineBytes = 256;

struct Reader
{
    word low;
    word high;

    // Inside the range the stack is mapped, and a sanitizer must not check it (a chain
    // may point into another frame's redzone); outside it the kernel probes.
    __attribute__((no_sanitize("address", "thread"))) bool Read(word address, word* out) const
    {
        if (address % sizeof(word) == 0 && address >= low && high >= sizeof(word) && address <= high - sizeof(word))
        {
            *out = *reinterpret_cast<const word*>(address);
            return true;
        }
        return ReadWord(address, out);
    }
};

// Stores a frame: the first max - keep go into their slots, later ones slide through
// the window of the last keep slots.
void Store(StackFrame* table, int max, int keep, long stored, const StackFrame& frame)
{
    if (stored < max)
    {
        table[stored] = frame;
        return;
    }
    std::memmove(&table[max - keep], &table[max - keep + 1], sizeof(StackFrame) * static_cast<size_t>(keep - 1));
    table[max - 1] = frame;
}

// The next frame of a signal frame: the interrupted registers, from the context the
// kernel left above the trampoline's return address.
bool CrossSignalFrame(const Reader& reader, const StackFrame& frame, StackFrame* next)
{
    const word context = frame.sp + sizeof(word);
    const word registers = context + offsetof(ucontext_t, uc_mcontext.gregs);
    word pc = 0;
    word sp = 0;
    word fp = 0;
    if (!reader.Read(registers + REG_RIP * sizeof(greg_t), &pc) ||
        !reader.Read(registers + REG_RSP * sizeof(greg_t), &sp) ||
        !reader.Read(registers + REG_RBP * sizeof(greg_t), &fp))
    {
        return false;
    }
    *next = StackFrame{pc, fp, sp, 0};
    return true;
}

// Optimised code sets no frame up in a leaf or in a function that ends in a jump to
// another, and sets it up only after its first instructions: code stopped there has
// not linked its frame, so the chain would skip its caller. The return address then
// lies at the stack pointer, or a word above once the caller's frame pointer is
// pushed. It is taken only as the return of a direct call whose target lies shortly
// before the stopped pc, so a stray code address on the stack is not taken for one.
constexpr word kCallBytes = 5;        // a call with a 32-bit displacement
constexpr word kFunctionReach = 1 << 20; // how far into its function a stopped pc may lie

bool IsCallOf(word returnAddress, word pc)
{
    unsigned char call[kCallBytes];
    if (returnAddress < kCallBytes || !ReadMemory(returnAddress - kCallBytes, call, kCallBytes) || call[0] != 0xE8)
    {
        return false;
    }
    i32 displacement = 0;
    std::memcpy(&displacement, &call[1], sizeof displacement);
    const word target = returnAddress + static_cast<word>(static_cast<i64>(displacement));
    return target <= pc && pc - target < kFunctionReach;
}

bool FindUnlinkedReturn(const Reader& reader, const StackFrame& frame, StackFrame* caller)
{
    word atSp = 0;
    if (frame.pc == 0 || !reader.Read(frame.sp, &atSp))
    {
        return false;
    }
    word slot = frame.sp;
    word returnAddress = atSp;
    if (atSp == frame.fp && atSp != 0)
    {
        slot = frame.sp + sizeof(word);
        if (!reader.Read(slot, &returnAddress))
        {
            return false;
        }
    }
    if (!IsCallOf(returnAddress, frame.pc))
    {
        return false;
    }
    *caller = StackFrame{returnAddress, frame.fp, slot, 0};
    return true;
}

// Whether the bytes before an address are a call instruction: a direct call, or an
// indirect one through a register or memory (the forms compilers emit).
bool FollowsCall(word address)
{
    unsigned char code[8];
    if (address < sizeof code || !ReadMemory(address - sizeof code, code, sizeof code))
    {
        return false;
    }
    const unsigned char* end = code + sizeof code;
    const auto modrm = [](unsigned char byte, unsigned char mod) { return (byte & 0xF8) == (mod | 0x10) && (byte & 7) != 4; };
    return end[-5] == 0xE8 ||                                                 // call rel32
           (end[-6] == 0xFF && end[-5] == 0x15) ||                            // call [rip + disp32]
           (end[-2] == 0xFF && (end[-1] & 0xF8) == 0xD0) ||                   // call reg
           (end[-3] == 0x41 && end[-2] == 0xFF && (end[-1] & 0xF8) == 0xD0) || // call r8-r15
           (end[-3] == 0xFF && modrm(end[-2], 0x40)) ||                       // call [reg + disp8]
           (end[-4] == 0xFF && end[-3] == 0x54 && end[-2] == 0x24) ||         // call [rsp + disp8]
           (end[-6] == 0xFF && modrm(end[-5], 0x80)) ||                       // call [reg + disp32]
           (end[-7] == 0xFF && end[-6] == 0x94 && end[-5] == 0x24);           // call [rsp + disp32]
}

// Code that keeps no frame pointers (the C library a stopped thread waits in) leaves no
// chain to follow from its registers. Its callers' return addresses still lie on the
// stack above the stack pointer: the first word there that follows a call instruction
// is taken as the caller's return, and the first frame record above it (a saved frame
// pointer that climbs, followed by another such return) leads the chain on.
constexpr word kScanWords = 2048;

bool ScanForReturn(const Reader& reader, const StackFrame& frame, StackFrame* caller)
{
    if (frame.sp == 0 || frame.sp % sizeof(word) != 0)
    {
        return false;
    }
    for (word slot = frame.sp; slot < frame.sp + kScanWords * sizeof(word); slot += sizeof(word))
    {
        word value = 0;
        if (!reader.Read(slot, &value))
        {
            return false;
        }
        if (value < 4096 || !FollowsCall(value))
        {
            continue;
        }
        word fp = 0;
        for (word record = slot + sizeof(word); record < slot + kScanWords * sizeof(word); record += sizeof(word))
        {
            word saved = 0;
            word returnAddress = 0;
            if (!reader.Read(record, &saved) || !reader.Read(record + sizeof(word), &returnAddress))
            {
                break;
            }
            if (saved > record && saved % sizeof(word) == 0 && saved - record < (1u << 20) && FollowsCall(returnAddress))
            {
                fp = record;
                break;
            }
        }
        *caller = StackFrame{value, fp, slot, 0};
        return true;
    }
    return false;
}

// Whether the frame's own frame pointer leads to a further frame.
bool ChainGoesOn(const Reader& reader, const StackFrame& frame)
{
    word saved = 0;
    word returnAddress = 0;
    return frame.fp != 0 && frame.fp % sizeof(word) == 0 && reader.Read(frame.fp, &saved) &&
           reader.Read(frame.fp + sizeof(word), &returnAddress) && returnAddress != 0 &&
           (saved == 0 || saved > frame.fp);
}

// fromRegisters: the start is a stopped thread's registers rather than a return.
int Walk(const WalkStart& start, bool fromRegisters, int skip, StackFrame* table, int max)
{
    if (table == nullptr || max <= 0)
    {
        return 0;
    }
    const int keep = static_cast<int>(static_cast<float>(max) * 0.75f);
    // Only the part of the stack above the starting stack pointer is sure to be mapped.
    Reader reader{start.stackLow > start.sp ? start.stackLow : start.sp, start.stackHigh};
    if (start.stackHigh == 0)
    {
        reader = Reader{0, 0};
    }
    const word trampoline = SignalTrampoline();
    StackFrame frame{start.pc, start.fp, start.sp, 0};
    long stored = 0;
    word previousFp = 0; // the frame pointer last read from; 0 at a stack's first frame
    bool stopped = fromRegisters; // the frame is stopped code, which may not have linked its frame
    for (long step = 0; step < kMaxSteps; ++step)
    {
        if (skip > 0)
        {
            --skip;
        }
        else
        {
            frame.index = static_cast<word>(stored);
            Store(table, max, keep, stored, frame);
            ++stored;
        }
        StackFrame next{};
        const bool wasStopped = stopped;
        stopped = false;
        if (wasStopped && FindUnlinkedReturn(reader, frame, &next))
        {
            // The chain goes on from the same frame pointer, now the caller's.
        }
        else if (wasStopped && !ChainGoesOn(reader, frame) && ScanForReturn(reader, frame, &next))
        {
            // Found on the stack; the frame record above it leads on.
            previousFp = 0;
        }
        else if (trampoline != 0 && frame.pc >= trampoline && frame.pc < trampoline + kTrampolineBytes)
        {
            if (!CrossSignalFrame(reader, frame, &next))
            {
                break;
            }
            // The interrupted code may run on another stack (the handler's was the
            // alternate one): its reads are probed, and its chain starts afresh.
            reader = Reader{0, 0};
            previousFp = 0;
            stopped = true;
        }
        else
        {
            // The frame's own frame pointer leads on; a chain that does not climb has
            // ended (or is damaged). A saved frame pointer of 0 still leaves a good
            // return address: the C library keeps no frame pointers, so the frame
            // that returns into it is often the last one found.
            word saved = 0;
            word returnAddress = 0;
            if (frame.fp == 0 || frame.fp % sizeof(word) != 0 || (previousFp != 0 && frame.fp <= previousFp) ||
                !reader.Read(frame.fp, &saved) || !reader.Read(frame.fp + sizeof(word), &returnAddress) ||
                returnAddress == 0)
            {
                break;
            }
            previousFp = frame.fp;
            next = StackFrame{returnAddress, saved, frame.fp + sizeof(word), 0};
        }
        frame = next;
    }
    return static_cast<int>(stored < max ? stored : max);
}
} // namespace

int WalkBacktrace(const WalkStart& start, int skip, StackFrame* table, int max)
{
    return Walk(start, false, skip, table, max);
}

__attribute__((noinline)) int GetThreadBacktrace(pid_t thread, int skip, StackFrame* table, int max)
{
    if (thread == 0 || max <= 0 || table == nullptr)
    {
        return 0;
    }
    WalkStart start{};
    bool fromRegisters = false;
    ThreadRegisters registers;
    if (GetThreadRegisters(thread, &registers))
    {
        fromRegisters = true;
        start.pc = static_cast<word>(registers.general[REG_RIP]);
        start.fp = static_cast<word>(registers.general[REG_RBP]);
        start.sp = static_cast<word>(registers.general[REG_RSP]);
        start.stackLow = registers.stackLow;
        start.stackHigh = registers.stackHigh;
        if (start.stackHigh == 0 || start.sp < start.stackLow || start.sp >= start.stackHigh)
        {
            start.stackLow = 0;
            start.stackHigh = 0;
        }
    }
    else if (thread == gettid())
    {
        // From this function's own frame: the first frame is the return into its caller.
        const word fp = reinterpret_cast<word>(__builtin_frame_address(0));
        word low = 0;
        word high = 0;
        if (!FindStackRange(fp, &low, &high))
        {
            low = high = 0;
        }
        word saved = 0;
        word returnAddress = 0;
        if (!ReadWord(fp, &saved) || !ReadWord(fp + sizeof(word), &returnAddress))
        {
            return 0;
        }
        start = WalkStart{returnAddress, saved, fp + sizeof(word), low, high};
    }
    const int count = Walk(start, fromRegisters, skip, table, max);
    asm volatile("" ::: "memory");
    return count;
}
} // namespace Halvorne::Crash
