// The probed walker of thread frames.
#include "diagnostics/stackcrawl/FrameWalker.h"

#include "diagnostics/inspection/SafeMemory.h"
#include "diagnostics/inspection/ThreadSuspender.h"

#include <sys/ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace System_StackCrawl
{
namespace
{
// A damaged chain climbs, so it ends; this bounds the work anyway.
constexpr u32 kMaxSteps = 4096;

constexpr ArchitectureDescription kX8664{
    "x86-64", sizeof(word), 0, sizeof(word), 256, sizeof(word),
};

std::atomic<word> g_exceptionAddress{0};
std::atomic<int> g_exceptionThread{0};

// The registers the kernel saved in a signal frame whose trampoline return lay at slot.
bool CrossSignalFrame(const ArchitectureDescription& architecture, word slot, WalkedFrame* next)
{
    const word registers = slot + architecture.contextFromReturn + offsetof(ucontext_t, uc_mcontext.gregs);
    word pc = 0;
    word sp = 0;
    word fp = 0;
    if (!Halvorne::Crash::ReadWord(registers + REG_RIP * sizeof(greg_t), &pc) ||
        !Halvorne::Crash::ReadWord(registers + REG_RSP * sizeof(greg_t), &sp) ||
        !Halvorne::Crash::ReadWord(registers + REG_RBP * sizeof(greg_t), &fp))
    {
        return false;
    }
    *next = WalkedFrame{pc, fp, sp, FRAME_SIGNAL_HANDLER};
    return true;
}

// Code is readable: a return address where nothing can be read leads nowhere. Asked of
// the kernel, so it needs no copy of the memory map and may run in any thread at once.
bool LeadsSomewhere(word address)
{
    unsigned char byte = 0;
    return address >= 4096 && Halvorne::Crash::ReadMemory(address, &byte, 1);
}
} // namespace

const ArchitectureDescription& HostArchitecture()
{
    return kX8664;
}

u32 WalkFrames(const Halvorne::Debug::StackContext& start, WalkedFrame* out, u32 max)
{
    if (out == nullptr || max == 0)
    {
        return 0;
    }
    const ArchitectureDescription& architecture = HostArchitecture();
    const word trampoline = Halvorne::Crash::SignalTrampoline();
    WalkedFrame frame{start.instructionPointer, start.framePointer, start.stackPointer, 0};
    word previousFp = 0;
    u32 stored = 0;
    for (u32 step = 0; step < kMaxSteps && stored < max; ++step)
    {
        if (trampoline != 0 && frame.returnAddress >= trampoline &&
            frame.returnAddress - trampoline < architecture.trampolineBytes)
        {
            frame.flags |= FRAME_SIGNAL;
        }
        if (!LeadsSomewhere(frame.returnAddress))
        {
            frame.flags |= FRAME_BAD;
        }
        out[stored++] = frame;
        WalkedFrame next{};
        if ((frame.flags & FRAME_SIGNAL) != 0)
        {
            // The interrupted code may run on another stack: its chain starts afresh.
            if (!CrossSignalFrame(architecture, frame.stackPointer, &next))
            {
                break;
            }
            previousFp = 0;
        }
        else
        {
            const word fp = frame.framePointer;
            word saved = 0;
            word returnAddress = 0;
            if (fp == 0 || fp % architecture.frameAlignment != 0 || (previousFp != 0 && fp <= previousFp) ||
                !Halvorne::Crash::ReadWord(fp + architecture.savedFpOffset, &saved) ||
                !Halvorne::Crash::ReadWord(fp + architecture.returnOffset, &returnAddress) ||
                returnAddress == 0)
            {
                break;
            }
            previousFp = fp;
            next = WalkedFrame{returnAddress, saved, fp + architecture.returnOffset, 0};
        }
        frame = next;
    }
    return stored;
}

void RecordExceptionAddress(word address)
{
    g_exceptionThread.store(0, std::memory_order_release);
    g_exceptionAddress.store(address, std::memory_order_release);
    g_exceptionThread.store(static_cast<int>(gettid()), std::memory_order_release);
}

void ClearExceptionAddress()
{
    if (g_exceptionThread.load(std::memory_order_acquire) == static_cast<int>(gettid()))
    {
        g_exceptionThread.store(0, std::memory_order_release);
    }
}

word RecordedExceptionAddress(int thread)
{
    return thread != 0 && g_exceptionThread.load(std::memory_order_acquire) == thread
               ? g_exceptionAddress.load(std::memory_order_acquire)
               : 0;
}
} // namespace System_StackCrawl
