// Frame, module and register texts.
#include "diagnostics/report/ReportDumps.h"

#include "diagnostics/inspection/ProcessNames.h"
#include "diagnostics/inspection/Symbols.h"
#include "diagnostics/report/ReportDemangler.h"

#include <sys/ucontext.h>

#include <cstring>

namespace Halvorne::Crash
{
namespace
{
// Turns addresses, modules and registers into aligned text appended to the caller's buffer. Frame
// and module lines are first put together in a 512-byte buffer of their own and then added in one
// piece. AppendThreadDump writes a heading and passes each frame to AppendFrameLine, which looks
// up the symbol and asks the report's demangler for a readable name. When modules are wanted too,
// it walks the module list and keeps those that hold one of the frames.
constexpr u32 kNameColumn = 36;
constexpr u32 kVersionColumn = 11;

void Pad(TextBuffer& text, u32 length, u32 column)
{
    // A text as long as the column or longer gets no padding, so it pushes the rest of its line to
    // the right. A module name of 10 characters gets 26 spaces.
    if (length < column)
    {
        text.AppendRepeated(' ', column - length);
    }
}

// What AppendIfFramed needs to see through the context pointer. It owns nothing and lives on the
// stack of AppendThreadDump during the walk.
struct ModuleFilter
{
    TextBuffer* text;
    const StackFrame* frames;
    int count;
};

void AppendIfFramed(const ModuleInfo& module, void* context)
{
    const auto* filter = static_cast<ModuleFilter*>(context);
    for (int i = 0; i < filter->count; ++i)
    {
        const word pc = filter->frames[i].pc;
        // The end is exclusive: with a header at 0x400000 and a text size of 0x2000, 0x401FFF
        // belongs to the module and 0x402000 does not.
        if (pc >= module.header && pc - module.header < module.textSize)
        {
            AppendModuleLine(*filter->text, module);
            filter->text->Append("\n");
            // Leaving at the first match lists a module once, however many frames lie in it.
            return;
        }
    }
}

struct Register
{
    const char* name;
    int index;
};
} // namespace

void AppendFrameLine(TextBuffer& text, u32 index, word address)
{
    char line[512];
    TextBuffer out(line, sizeof line);
    // Frame 7 at 0x401136 starts its line as "  7 0x0000000000401136".
    out.AppendFormat("%3u 0x%016llX", index, static_cast<unsigned long long>(address));
    SymbolInfo symbol;
    LookupAddress(address, &symbol);
    const u32 moduleLength = static_cast<u32>(std::strlen(symbol.module));
    if (moduleLength > 0)
    {
        out.AppendFormat(" \"%s\"", symbol.module);
    }
    Pad(out, moduleLength, kNameColumn);
    if (symbol.name[0] != '\0')
    {
        // As large as the mangled name's buffer, so a longer readable form is cut. It is read only
        // when the demangler has filled it.
        char readable[sizeof symbol.name];
        out.AppendFormat(" %s",
                         DemangleForReport(symbol.name, readable, sizeof readable) ? readable : symbol.name);
        if (symbol.offset != 0)
        {
            out.AppendFormat(" + %llu", static_cast<unsigned long long>(symbol.offset));
        }
    }
    text.Append(out.Text(), out.Length());
}

void AppendThreadDump(TextBuffer& text, pid_t thread, const StackFrame* frames, int count, bool withModules)
{
    text.AppendFormat("Thread 0x%08X", static_cast<unsigned>(thread));
    char name[128];
    GetThreadName(thread, name, sizeof name);
    if (name[0] != '\0')
    {
        text.AppendFormat(" \"%s\"\n", name);
    }
    else
    {
        text.Append("\n");
    }
    word previous = 0;
    for (int i = 0; i < count; ++i)
    {
        const word index = frames[i].index;
        // A gap in the indices means frames were left out: 4 followed by 9 notes 4 skipped frames.
        // Starting from 0, a first frame with index 0 or 1 gives no note.
        if (index > previous + 1)
        {
            text.AppendFormat("...<skipped %d frames>...\n", static_cast<int>(index - previous - 1));
        }
        AppendFrameLine(text, static_cast<u32>(index), frames[i].pc);
        text.Append("\n");
        previous = index;
    }
    if (withModules)
    {
        text.Append("\nModules\n");
        ModuleFilter filter{&text, frames, count};
        ForEachModule(AppendIfFramed, &filter);
    }
}

void AppendModuleLine(TextBuffer& text, const ModuleInfo& module)
{
    char line[512];
    TextBuffer out(line, sizeof line);
    // The last address is inclusive: 0x400000 with size 0x2000 ends at 0x401FFF. Size 0 repeats
    // the header, as subtracting 1 would put the end before the start.
    const word last = module.textSize > 0 ? module.header + module.textSize - 1 : module.header;
    out.AppendFormat("0x%016llX - 0x%016llX", static_cast<unsigned long long>(module.header),
                     static_cast<unsigned long long>(last));
    out.AppendFormat(" \"%s\"", module.name);
    Pad(out, static_cast<u32>(std::strlen(module.name)), kNameColumn);
    out.AppendFormat(" (%s)", module.version);
    Pad(out, static_cast<u32>(std::strlen(module.version)), kVersionColumn);
    const u8* id = module.uuid;
    out.AppendFormat(" <%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X>", id[0], id[1], id[2],
                     id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
    out.AppendFormat(" \"%s\"", module.path);
    text.Append(out.Text(), out.Length());
}

void AppendRegisterDump(TextBuffer& text, const ThreadRegisters& registers)
{
    // The order is that of the printed lines; each index picks the register's place in the saved
    // context, which is ordered differently.
    static const Register lines[][6] = {
        {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rdi", REG_RDI}, {"rsi", REG_RSI}},
        {{"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8}, {"r9", REG_R9}, {"r10", REG_R10}, {"r11", REG_R11}},
        {{"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL}},
    };
    for (const auto& line : lines)
    {
        for (const Register& entry : line)
        {
            text.AppendFormat("%10s : 0x%016llx", entry.name,
                              static_cast<unsigned long long>(registers.general[entry.index]));
        }
        text.Append("\n");
    }
    // cs, gs and fs share one word of the context, 16 bits each.
    const unsigned long long segments = static_cast<unsigned long long>(registers.general[REG_CSGSFS]);
    // A word of 0x002B000000000033 prints cs as 0x33 and gs and fs as 0; its top 16 bits are not
    // shown.
    text.AppendFormat("%10s : 0x%016llx%10s : 0x%016llx%10s : 0x%016llx\n\n", "cs", segments & 0xFFFF, "gs",
                      segments >> 16 & 0xFFFF, "fs", segments >> 32 & 0xFFFF);
    // Without saved floating-point state the dump ends here, as the fields below would hold
    // nothing from the thread.
    if (!registers.hasFpu)
    {
        return;
    }
    text.AppendFormat("%10s : 0x%08x%10s : 0x%08x\n\n", "mxcsr", registers.fpu.mxcsr, "mxcsrmask",
                      registers.fpu.mxcr_mask);
    for (int i = 0; i < 16; ++i)
    {
        char name[8];
        BoundedFormat(name, sizeof name, "xmm%d", i);
        const auto& xmm = registers.fpu._xmm[i].element;
        text.AppendFormat("%10s : 0x%08x 0x%08x 0x%08x 0x%08x", name, xmm[0], xmm[1], xmm[2], xmm[3]);
        // Two registers share a line, so the odd numbers end it, and xmm15 closes the last one.
        if (i % 2 == 1)
        {
            text.Append("\n");
        }
    }
}
} // namespace Halvorne::Crash
