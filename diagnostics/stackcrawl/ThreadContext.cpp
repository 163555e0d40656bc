// Thread contexts from signal contexts, saved registers and captures.
#include "diagnostics/stackcrawl/ThreadContext.h"

#include "diagnostics/inspection/TextBuffer.h"
#include "diagnostics/inspection/ThreadSuspender.h"

#include <ucontext.h>
#include <unistd.h>

#include <cstring>

namespace Halvorne::Debug
{
namespace
{
// Builds a ThreadContext from a register set, whichever way the registers were obtained: a fault's
// signal context, the calling thread itself, a stopped thread's saved set, or a sample taken by
// signal. Every route ends in FillThreadContextFromRegisters, so the layout is the same for all,
// and ToStackContext then picks out what a stack walk needs.
struct RegisterName
{
    const char* name;
    int index;
};
// The order here is the order of the slots. The 18 entries fit the 128 slots, and the longest
// name, "eflags", fits the 8 bytes with its terminator.
constexpr RegisterName kRegisters[] = {
    {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX},    {"rdx", REG_RDX}, {"rdi", REG_RDI},
    {"rsi", REG_RSI}, {"rbp", REG_RBP}, {"rsp", REG_RSP},    {"r8", REG_R8},   {"r9", REG_R9},
    {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12},    {"r13", REG_R13}, {"r14", REG_R14},
    {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL},
};
} // namespace

void FillThreadContextFromRegisters(const greg_t* registers, pid_t thread, bool crash, ThreadContext* out)
{
    // Also sets registerCount to 0, from which the loop below counts up.
    std::memset(out, 0, sizeof *out);
    out->sp = static_cast<word>(registers[REG_RSP]);
    out->fp = static_cast<word>(registers[REG_RBP]);
    out->ip = static_cast<word>(registers[REG_RIP]);
    for (const RegisterName& entry : kRegisters)
    {
        ThreadContext::Register& slot = out->registers[out->registerCount++];
        slot.flags = REGISTER_WIDTH_16;
        Crash::BoundedFormat(slot.name, sizeof slot.name, "%s", entry.name);
        slot.value = static_cast<u64>(registers[entry.index]);
    }
    out->thread = thread;
    out->crash = crash;
}

void FillThreadContext(const void* ucontext, ThreadContext* out)
{
    const auto* context = static_cast<const ucontext_t*>(ucontext);
    // The thread id is the caller's, so this must run on the thread that faulted.
    FillThreadContextFromRegisters(context->uc_mcontext.gregs, gettid(), true, out);
}

bool CaptureThreadContext(pid_t thread, ThreadContext* out, int timeoutMs)
{
    if (out == nullptr || thread <= 0)
    {
        return false;
    }
    if (thread == gettid())
    {
        ucontext_t context;
        if (getcontext(&context) != 0)
        {
            return false;
        }
        FillThreadContextFromRegisters(context.uc_mcontext.gregs, thread, false, out);
        return true;
    }
    Crash::ThreadRegisters registers;
    // Saved registers are tried first, so a thread already held stopped is not sent a signal and
    // waited for. The inspection handler is installed only if no signal is set up yet.
    if (!Crash::GetStoppedThreadRegisters(thread, &registers))
    {
        if ((Crash::InspectionSignal() == 0 && !Crash::InstallThreadInspection()) ||
            !Crash::SampleThreadRegisters(thread, &registers, timeoutMs))
        {
            return false;
        }
    }
    FillThreadContextFromRegisters(registers.general, thread, false, out);
    return true;
}

StackContext ToStackContext(const ThreadContext& context)
{
    return StackContext{context.ip, context.fp, context.sp, static_cast<word>(context.thread)};
}
} // namespace Halvorne::Debug
