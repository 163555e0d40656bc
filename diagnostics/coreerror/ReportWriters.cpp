// The default report writers: the keyed report file and the reporter launch.
#include "diagnostics/coreerror/ErrorReporter.h"

#include "core/process/ProcessLaunch.h"
#include "diagnostics/coreerror/ForkLauncher.h"
#include "diagnostics/coreerror/LogWriter.h"
#include "diagnostics/inspection/ElfImage.h"
#include "diagnostics/inspection/ProcessMaps.h"
#include "diagnostics/inspection/SafeMemory.h"
#include "diagnostics/inspection/TextBuffer.h"
#include "diagnostics/inspection/ThreadSuspender.h"
#include "diagnostics/report/UserLaunch.h"
#include "diagnostics/stackcrawl/StackCaptures.h"
#include "diagnostics/stackcrawl/ThreadContext.h"
#include "platform/Bundle.h"
#include "platform/MachineName.h"

#include <link.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace Halvorne::Debug
{
namespace
{
using Crash::BoundedFormat;

// Writes one text report per error and then starts an external reporter on it. WriteVistrelReport
// builds the path from the record's folder, timestamp and kind, keeps it in g_lastReportPath, and
// fills the file in a fixed order: header, error text, keyed sections, stacks, modules, machine
// state. LaunchErrorReporter takes only the path from that shared buffer, so the report has to be
// written first; while the buffer is empty it starts nothing. The code that reads stacks and
// memory stops the other threads for a short while and allocates nothing during it.
constexpr int kMaxWalkedThreads = 100;

char g_lastReportPath[1024];
std::atomic<int> g_reportsInProgress{0};
// Above zero while a header is being written, so that a second entry, nested or from another
// thread, backs out instead of mixing its lines in.
std::atomic<int> g_inHeader{0};
std::atomic<int> g_inMachineState{0};

// Goes through WriteText in one piece because a value may hold many lines and pass the 509
// characters a Printf line can carry. A key K with value v gives the lines "<K:>", "v" and "<:K>",
// then an empty line.
void Section(VistrelReport& report, const char* key, const std::string& value)
{
    (void)report.WriteText(std::string("<") + key + ":>\r\n" + value + "\r\n<:" + key + ">\r\n\r\n");
}

void WriteReportHeader(VistrelReport& report, const char* title, const ErrorInfo& info)
{
    // fetch_add returns the old count: the first entry sees 0 and goes on, a second sees 1 and
    // takes its own increment back. Each way out needs its decrement, or later headers would be
    // skipped for good.
    if (g_inHeader.fetch_add(1) != 0)
    {
        g_inHeader.fetch_sub(1);
        return;
    }
    report.Printf("%s", std::string(78, '=').c_str());
    // Passed as an argument and not as the format, so a percent sign in the title is printed as it
    // is.
    report.Printf("%s", title);
    report.Printf("%s", "");
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char when[64];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    // Gives null when the user id has no entry in the user database; the User line then falls back
    // to "<unknown>".
    const passwd* user = getpwuid(getuid());
    char machine[256] = {};
    report.Printf("%-10s%s", "App:", info.bundleName[0] ? info.bundleName : "<unknown>");
    report.Printf("%-10s%s", "Time:", when);
    report.Printf("%-10s%s", "User:", user && user->pw_name ? user->pw_name : "<unknown>");
    report.Printf("%-10s%s", "Computer:",
                  Platform::GetMachineName(machine, sizeof machine) && machine[0] ? machine : "<unknown>");
    report.Printf("%s", std::string(78, '-').c_str());
    g_inHeader.fetch_sub(1);
}

// The text with a carriage return before every lone line feed, and a closing "\r\n".
std::string WithCarriageReturns(const char* text)
{
    // Starting with a line end sets the text off from the header, and means an empty text yields
    // just this one "\r\n".
    std::string out = "\r\n";
    for (const char* c = text; *c; ++c)
    {
        // The test for the first character comes before c[-1], which would otherwise read in front
        // of the text. "a\nb" comes out as "\r\na\r\nb\r\n", while an existing "\r\n" is not
        // doubled.
        if (*c == '\n' && (c == text || c[-1] != '\r'))
        {
            out += '\r';
        }
        out += *c;
    }
    if (out.empty() || out.back() != '\n')
    {
        out += "\r\n";
    }
    return out;
}

// The quoted part stays empty: address 0x1234 gives DBG-ADDR<0x1234>("").
std::string DebugAddress(word address)
{
    char line[64];
    BoundedFormat(line, sizeof line, "DBG-ADDR<%p>(\"%s\")", reinterpret_cast<void*>(address), "");
    return line;
}

// The frame's text from its symbol record: the address, the module, the symbol and its
// offset; its DBG-ADDR line when the module is not known. The capture names the module
// only of a frame whose symbol it found, so a known module comes with its symbol.
std::string FrameText(const StackCrawlFrame& frame)
{
    if (frame.symbol.module[0] == '\0')
    {
        return DebugAddress(frame.returnAddress);
    }
    char line[1024];
    BoundedFormat(line, sizeof line, "%p %s %s+%u", reinterpret_cast<void*>(frame.returnAddress),
                  frame.symbol.module, frame.symbol.symbol, frame.symbol.offset);
    return line;
}

// A thread's stack as walked while the others stand still.
struct WalkedThread
{
    pid_t thread = 0;
    int count = 0;
    // A fixed array inside the record, so that storing a walk needs no allocation while threads
    // are stopped.
    word addresses[kMaxStackFrames] = {};
};

// Walks up to kMaxWalkedThreads threads in the order the system lists them, every other
// one stopped meanwhile: the context's thread from the context, the calling thread from
// here, the others from what they saved when they stopped. Nothing is allocated while
// they stand still (one of them may hold the allocator's lock); the table comes in
// made. Without the others stopped, only the calling thread (or the context's) is
// walked.
int WalkThreads(const ErrorRecord& record, std::vector<WalkedThread>& walked)
{
    const pid_t self = gettid();
    // A context whose stack pointer is 0 gives no starting point; its thread is then walked like
    // any other.
    const bool fromContext = record.context && record.context->sp != 0;
    const pid_t contextThread = record.context ? record.context->thread : self;
    auto walk = [&](pid_t thread, WalkedThread& out)
    {
        out.thread = thread;
        if (thread == contextThread && fromContext)
        {
            const StackContext start = ToStackContext(*record.context);
            out.count = CaptureStack(nullptr, out.addresses, &start, 0);
        }
        else if (thread == self)
        {
            out.count = CaptureStack(nullptr, out.addresses, nullptr, 0);
        }
        else
        {
            ThreadContext context;
            const StackContext start =
                CaptureThreadContext(thread, &context, 0) ? ToStackContext(context) : StackContext{};
            // A stack pointer of 0 marks a failed capture. The thread keeps its place in the table
            // with no frames, so it still appears in the report.
            out.count = start.stackPointer != 0 ? CaptureStack(nullptr, out.addresses, &start, 0) : 0;
        }
    };
    static Crash::ThreadSuspender suspender;
    (void)Crash::InstallThreadInspection();
    (void)Crash::SnapshotProcessMaps();
    // From here to ResumeThreads there must be no early return and no allocation: the first would
    // leave the threads stopped, the second could wait for ever on a lock one of them holds.
    const int listed = Crash::SuspendOtherThreads(&suspender);
    if (listed == 0)
    {
        walk(contextThread, walked[0]);
        return 1;
    }
    // The table has room for 100: of 130 listed threads the first 100 are walked, and the other 30
    // are resumed without an entry.
    const int count = listed < kMaxWalkedThreads ? listed : kMaxWalkedThreads;
    for (int i = 0; i < count; ++i)
    {
        walk(suspender.threads[i], walked[static_cast<std::size_t>(i)]);
    }
    Crash::ResumeThreads(&suspender);
    return count;
}

void WriteReportBody(VistrelReport& report, const ErrorRecord& record)
{
    Section(report, "Vistrel.Summary", record.info->summary);
    // The context's thread may be another than this one (the exception server reports
    // the faulting thread): the stack crawl's capture reads through probed reads.
    StackCrawlFrame frames[kMaxStackFrames];
    int count = 0;
    if (record.context && record.context->sp != 0)
    {
        const StackContext start = ToStackContext(*record.context);
        count = CaptureStack(nullptr, frames, &start, 0);
    }
    else
    {
        count = CaptureStack(nullptr, frames, nullptr, 0);
    }
    // Both texts come from the same frames in the same order: this one with module and symbol
    // where known, the hash block with bare addresses only.
    std::string assertion;
    std::string hash = "DBG-OPTIONS<FunctionsOnly>\r\n";
    for (int i = 0; i < count; ++i)
    {
        assertion += FrameText(frames[i]) + "\r\n";
        hash += DebugAddress(frames[i].returnAddress) + "\r\n";
    }
    hash += "DBG-OPTIONS<>\r\n";
    Section(report, "Vistrel.Assertion", assertion);
    Section(report, "Vistrel.HashBlock", hash);

    // Made at full size before the walk, since WalkThreads writes up to index kMaxWalkedThreads -
    // 1 and cannot grow it.
    std::vector<WalkedThread> walked(kMaxWalkedThreads);
    const int threads = WalkThreads(record, walked);
    report.Printf("%s", "");
    report.Printf("Showing %d threads...", threads);
    report.Printf("%s", "======================");
    report.Printf("%s", "");
    for (int i = 0; i < threads; ++i)
    {
        const WalkedThread& thread = walked[static_cast<std::size_t>(i)];
        // Gathered whole and written with WriteText, as a deep stack would pass the Printf limit.
        // A thread without frames leaves its heading with nothing under it.
        std::string dump;
        for (int frame = 0; frame < thread.count; ++frame)
        {
            dump += DebugAddress(thread.addresses[frame]) + "\r\n";
        }
        report.Printf("%s", "");
        report.Printf("Thread %d/%d - Thread Id: %d", i + 1, threads, static_cast<int>(thread.thread));
        report.Printf("%s", "======================");
        (void)report.WriteText(dump);
    }
    report.Printf("%s", "");
}

// The header address of a loaded image: where its segment of file offset 0 lies.
word ImageHeader(const dl_phdr_info& info)
{
    for (int i = 0; i < info.dlpi_phnum; ++i)
    {
        if (info.dlpi_phdr[i].p_type == PT_LOAD && info.dlpi_phdr[i].p_offset == 0)
        {
            // p_vaddr is relative to the load bias. A fixed-address program with bias 0 and
            // p_vaddr 0x400000 has its header at 0x400000; a shared library usually has p_vaddr 0,
            // leaving the bias itself.
            return info.dlpi_addr + info.dlpi_phdr[i].p_vaddr;
        }
    }
    return info.dlpi_addr;
}

// Carried from one loader callback to the next through the user pointer.
struct ModuleLines
{
    std::string lines;
    bool first = true; // the loader lists the main program first, without a name
};

// Called by dl_iterate_phdr once per loaded image. It returns 0 for skipped images too, because
// any other value would end the iteration.
int AddModuleLine(dl_phdr_info* info, size_t, void* user)
{
    auto* modules = static_cast<ModuleLines*>(user);
    std::string path = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : "";
    if (path.empty() && modules->first)
    {
        (void)Platform::ReadSelfExecutable(&path);
    }
    // Cleared before the filter below, so a later image without a name is not taken for the main
    // program.
    modules->first = false;
    // Only the search uses the lower-case copy; the module line prints the path in its own case.
    // The words are looked for anywhere in the path, directories included.
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("opengl") == std::string::npos && lower.find("wyndmoor") == std::string::npos &&
        lower.find("system/library/extensions") == std::string::npos && lower.find("agl") == std::string::npos)
    {
        return 0;
    }
    // Size in memory of the first executable segment; stays 0 when the image has none.
    word text = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        if (info->dlpi_phdr[i].p_type == PT_LOAD && (info->dlpi_phdr[i].p_flags & PF_X))
        {
            text = info->dlpi_phdr[i].p_memsz;
            break;
        }
    }
    const word header = ImageHeader(*info);
    // The GNU build id stands for the identifier: its first 16 bytes, in order.
    u8 id[16] = {};
    u32 length = 0;
    if (!Crash::ReadLoadedBuildId(header, id, sizeof id, &length))
    {
        // Drops whatever a failed read may have left, so the line shows an identifier of zeros and
        // not a partial one.
        std::memset(id, 0, sizeof id);
    }
    char line[1536];
    // The bytes are grouped 4, 2, 2 and 8 without swapping: 00 01 02 up to 0f prints as
    // {00010203-0405-0607-08090a0b0c0d0e0f}.
    BoundedFormat(line, sizeof line,
                  "DBG-MODULE<%p %08x \"%s\" \"\" 0 {%02x%02x%02x%02x-%02x%02x-%02x%02x-"
                  "%02x%02x%02x%02x%02x%02x%02x%02x} 0 0>\r\n",
                  reinterpret_cast<void*>(header), static_cast<unsigned>(text), path.c_str(), id[0], id[1],
                  id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13],
                  id[14], id[15]);
    modules->lines += line;
    return 0;
}

// The length is rounded up to whole rows of 16 bytes: 16 gives one row, 20 gives two, 1024 gives
// 64.
void HexDump(VistrelReport& report, word address, u32 length)
{
    for (u32 line = 0; line < (length + 15) / 16; ++line)
    {
        const word at = address + line * 16u;
        unsigned char bytes[16];
        // Memory is read row by row through ReadMemory, so a dump that runs into an unreadable
        // range keeps the rows before it and ends with one line naming the address.
        if (!Crash::ReadMemory(at, bytes, sizeof bytes))
        {
            report.Printf("%016llX: <can't read from this address>", static_cast<unsigned long long>(at));
            return;
        }
        // A row takes 18 characters for the address, 4 times 13 for the bytes and 16 for the text,
        // 86 in all.
        char text[128];
        Crash::TextBuffer out(text, sizeof text);
        out.AppendFormat("%016llX: ", static_cast<unsigned long long>(at));
        for (int group = 0; group < 4; ++group)
        {
            out.AppendFormat("%02X %02X %02X %02X  ", bytes[group * 4], bytes[group * 4 + 1], bytes[group * 4 + 2],
                             bytes[group * 4 + 3]);
        }
        for (const unsigned char byte : bytes)
        {
            // The byte is unsigned because isprint is undefined for negative values other than
            // EOF. A dot for each unprintable byte keeps the column at 16 characters.
            out.AppendFormat("%c", std::isprint(byte) ? byte : '.');
        }
        report.Printf("%s", out.Text());
    }
}

void Block(VistrelReport& report, const char* title)
{
    report.Printf("%s", "");
    report.Printf("%s", std::string(40, '-').c_str());
    report.Printf("    %s", title);
    report.Printf("%s", std::string(40, '-').c_str());
    report.Printf("%s", "");
}

void WriteMachineState(VistrelReport& report, const ErrorRecord& record)
{
    // The same entry guard as in the header, with its own counter.
    if (g_inMachineState.fetch_add(1) != 0)
    {
        g_inMachineState.fetch_sub(1);
        return;
    }
    report.Printf("%s", std::string(78, '-').c_str());
    const ThreadContext* context = record.context;
    if (context)
    {
        Block(report, "x86-64 Registers");
        std::string line;
        for (u32 i = 0; i < context->registerCount; ++i)
        {
            char entry[64];
            BoundedFormat(entry, sizeof entry, "%9s = %016llx", context->registers[i].name,
                          static_cast<unsigned long long>(context->registers[i].value));
            line += entry;
            // Ends a row after every fourth register and after the last one, so 18 registers give
            // four full rows and one of two.
            if (i % 4 == 3 || i + 1 == context->registerCount)
            {
                report.Printf("%s", line.c_str());
                line.clear();
            }
        }
    }
    Block(report, "Memory Dump");
    if (context)
    {
        report.Printf("Code: %d bytes starting at (RIP = %016llX)", 16, static_cast<unsigned long long>(context->ip));
        HexDump(report, context->ip, 16);
    }
    // Without a context the dump starts at address 0, and ends after a single line if that cannot
    // be read.
    const word sp = context ? context->sp : 0;
    report.Printf("Stack: %d bytes starting at (RSP = %016llX)", 1024, static_cast<unsigned long long>(sp));
    // The stack grows downwards on x86-64, so the bytes from the stack pointer upwards belong to
    // the most recent calls.
    HexDump(report, sp, 1024);
    report.Printf("%s", std::string(78, '-').c_str());
    g_inMachineState.fetch_sub(1);
}
} // namespace

// Points into the shared buffer: empty before the first report, and overwritten by the next one.
const char* LastReportPath()
{
    return g_lastReportPath;
}

void WriteVistrelReport(ErrorRecord* record)
{
    if (record == nullptr || record->info == nullptr)
    {
        return;
    }
    g_reportsInProgress.fetch_add(1);
    const ErrorInfo& info = *record->info;
    const ErrorReporterConfig& config = GlobalConfig();
    // Folder /a and timestamp T give "/a/T Crash.txt" when the context is marked as a crash, and
    // "/a/T Error.txt" otherwise, also when there is no context.
    BoundedFormat(g_lastReportPath, sizeof g_lastReportPath, "%s/%s %s.%s", info.reportFolder, info.timestamp,
                  record->context && record->context->crash ? "Crash" : "Error", "txt");
    VistrelReport report;
    if (report.Open(g_lastReportPath))
    {
        char title[256];
        BoundedFormat(title, sizeof title, "%s: %s (build %d)", config.projectName, config.configuration,
                      config.build);
        // The header goes first and the error text follows through WriteText, which does not cut
        // it at the Printf limit.
        WriteReportHeader(report, title, info);
        (void)report.WriteText(WithCarriageReturns(info.text));
        char number[32];
        BoundedFormat(number, sizeof number, "%d", config.vistrelProjectId);
        Section(report, "Application", config.application);
        report.Printf("%s", "");
        Section(report, "Vistrel.ProjectId", number);
        Section(report, "Vistrel.BuildNumber", config.buildText);
        Section(report, "Vistrel.Module", config.module);
        Section(report, "Vistrel.Platform", config.platform);
        Section(report, "Vistrel.Priority", config.priority);
        WriteReportBody(report, *record);
        // Made anew for each report, so that the first image is again treated as the main program.
        ModuleLines modules;
        dl_iterate_phdr(AddModuleLine, &modules);
        Section(report, "Vistrel.DebugModules", modules.lines);
        report.Printf("%s", "");
        WriteMachineState(report, *record);
        report.Close();
    }
    g_reportsInProgress.fetch_sub(1);
}

void LaunchErrorReporter(ErrorRecord* record)
{
    const ErrorReporterConfig& config = GlobalConfig();
    if (record == nullptr || record->info == nullptr || config.reporterPath[0] == '\0' ||
        g_lastReportPath[0] == '\0')
    {
        return;
    }
    // An elevated run starts the reporter as its invoking user (the plain launcher drops).
    const Crash::LaunchUser user = Crash::ResolveLaunchUser();
    // ForkLaunch takes the resolved user along; the plain launch below is only for a run that
    // stays as the user it is.
    if (user.mode != Crash::LAUNCHUSER_SELF)
    {
        (void)ForkLaunch(user, config.reporterPath, g_lastReportPath);
        return;
    }
    Process::LaunchParams params;
    // The whole path is one list entry, although it contains a space before "Crash" or "Error".
    params.arguments.push_back(g_lastReportPath);
    (void)Process::LaunchProcess(config.reporterPath, &params, nullptr);
}
} // namespace Halvorne::Debug
