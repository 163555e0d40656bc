// The static error record and thread contexts.
#include "diagnostics/coreerror/ErrorRecord.h"

#include "diagnostics/inspection/TextBuffer.h"

#include <sys/ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace Halvorne::Debug
{
namespace
{
ErrorRecord g_record;
ErrorInfo g_info;
std::atomic<bool> g_taken{false};

struct RegisterName
{
    const char* name;
    int index;
};
constexpr RegisterName kRegisters[] = {
    {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rdi", REG_RDI}, {"rsi", REG_RSI},
    {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
    {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL},
};
} // namespace

ErrorRecord* AcquireErrorRecord(u32 type)
{
    bool free = false;
    if (!g_taken.compare_exchange_strong(free, true, std::memory_order_acq_rel))
    {
        return nullptr;
    }
    std::memset(&g_info, 0, sizeof g_info);
    g_record = ErrorRecord{};
    g_record.code = type;
    g_record.info = &g_info;
    return &g_record;
}

void ReleaseErrorRecord(ErrorRecord* record)
{
    if (record == &g_record)
    {
        g_taken.store(false, std::memory_order_release);
    }
}

const char* ReportTypeName(u32 code)
{
    switch (code)
    {
    case kFatalException: return "Fatal Exception";
    case kAssertionFailure: return "Assertion Failure";
    default: return "Unknown Error";
    }
}

void FillThreadContext(const void* ucontext, ThreadContext* out)
{
    std::memset(out, 0, sizeof *out);
    const auto* context = static_cast<const ucontext_t*>(ucontext);
    const greg_t* registers = context->uc_mcontext.gregs;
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
    out->thread = gettid();
    out->crash = true;
}
} // namespace Halvorne::Debug
