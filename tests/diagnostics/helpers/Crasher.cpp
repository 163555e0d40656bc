// A program that crashes on demand with the crash reporter installed, for the tests
// that need a real crash in a process of its own:
//   crasher <mode> [--reporter=<bundle>] [--project=<id>] [--attachment=<path>]
//           [--ready=<path>] [--count-allocations] [--allocate-in-callback]
// Modes: null-read, abort-worker, uncaught, throw-int, recurse-main, recurse-worker,
// deep-frames, hang, blocked, idle-loop, busy-then-crash, busy, two-reports, trap,
// uncaught-object, raise.
// With --callback=<n> the crash handler calls a callback of the crasher's own instead of
// the reporter's: it prints what it was given on the standard error stream and answers n.
//
// With --count-allocations every allocation made by the thread that handles a crash is
// reported on the standard error stream as "ALLOCATION IN CRASH HANDLER"; the test
// looks for the line. --ready names a file created once the program waits to be
// signalled.
#include "core/thread/Thread.h"
#include "diagnostics/handler/CrashHandler.h"
#include "diagnostics/handler/CrashState.h"
#include "diagnostics/handler/RaisedException.h"
#include "diagnostics/report/CrashReporter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

// Under AddressSanitizer its allocator takes the hooks; otherwise malloc is replaced.
#if defined(__SANITIZE_ADDRESS__)
#define CRASHER_HOOKS_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CRASHER_HOOKS_ALLOCATOR 1
#endif
#endif
#if defined(CRASHER_HOOKS_ALLOCATOR)
extern "C" void __sanitizer_print_stack_trace();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                          void (*)(const volatile void*));
#endif

using namespace Halvorne;
using Crash::CrashReporter;

namespace
{
std::atomic<bool> g_countAllocations{false};
bool g_allocateInCallback = false;
int g_project = 127;

void NoteAllocation()
{
    if (g_countAllocations.load(std::memory_order_relaxed) && Crash::CrashHandlingThread() == gettid())
    {
        const char line[] = "ALLOCATION IN CRASH HANDLER\n";
        (void)!write(2, line, sizeof line - 1);
#if defined(CRASHER_HOOKS_ALLOCATOR)
        if (std::getenv("CRASHER_TRACE_ALLOCATIONS"))
        {
            __sanitizer_print_stack_trace();
        }
#endif
    }
}
} // namespace

#if defined(CRASHER_HOOKS_ALLOCATOR)
namespace
{
void OnMalloc(const volatile void*, size_t)
{
    NoteAllocation();
}
void OnFree(const volatile void*) {}
} // namespace
#else
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t size)
{
    NoteAllocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size)
{
    NoteAllocation();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, size_t size)
{
    NoteAllocation();
    return __libc_realloc(pointer, size);
}
#endif

namespace
{
std::string Option(int argc, char** argv, const char* key)
{
    const size_t length = std::strlen(key);
    for (int i = 2; i < argc; ++i)
    {
        if (std::strncmp(argv[i], key, length) == 0)
        {
            return argv[i] + length;
        }
    }
    return {};
}

bool Flag(int argc, char** argv, const char* flag)
{
    for (int i = 2; i < argc; ++i)
    {
        if (std::strcmp(argv[i], flag) == 0)
        {
            return true;
        }
    }
    return false;
}

void FillInfo(Crash::CrashReportInfo* info, Crash::CrashReportFile*)
{
    info->projectId = g_project;
    std::snprintf(info->application, sizeof info->application, "%s", "Crasher");
    std::snprintf(info->buildNumber, sizeof info->buildNumber, "%s", "Bootstrapper 1.2.3.4");
    std::snprintf(info->module, sizeof info->module, "%s", "Ostrel");
    info->priority = -1;
    info->platform = Crash::PLATFORM_ALL_LINUX;
    if (g_allocateInCallback)
    {
        void* volatile block = std::malloc(64);
        std::free(block);
    }
}

int g_callbackResult = 0;

int PrintingCallback(const Crash::CrashInfo* info)
{
    std::fprintf(stderr, "type=%s\ndescription=%s\nframes=%u\n", info->type, info->description, info->frameCount);
    for (u32 i = 0; i < info->frameCount; ++i)
    {
        std::fprintf(stderr, "%llu:%llx\n", static_cast<unsigned long long>(info->frames[i].index),
                     static_cast<unsigned long long>(info->frames[i].pc));
    }
    return g_callbackResult;
}

void MarkReady(const std::string& path)
{
    if (!path.empty())
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
        {
            close(fd);
        }
    }
}

// Read through a volatile word, so an optimising build neither knows the address nor
// warns that it lies outside any object.
volatile uintptr_t g_faultAddress = 0x10;

__attribute__((noinline)) void NullRead()
{
    volatile int* address = reinterpret_cast<volatile int*>(g_faultAddress);
    std::printf("%d\n", *address);
}

__attribute__((noinline)) int Deep(int depth)
{
    if (depth == 0)
    {
        NullRead();
        return 0;
    }
    const int result = Deep(depth - 1) + 1;
    asm volatile("" ::: "memory");
    return result;
}

// Never ends: each call takes a little stack until none is left. The depth check the
// compiler cannot decide keeps it from seeing the recursion as endless.
__attribute__((noinline)) int Recurse(volatile int* counter)
{
    char pad[256];
    pad[0] = static_cast<char>(*counter);
    *counter = *counter + 1;
    if (*counter < 0)
    {
        return pad[0];
    }
    const int result = Recurse(counter) + pad[0];
    asm volatile("" ::: "memory");
    return result;
}

int AbortEntry(void*)
{
    std::abort();
}

int RecurseEntry(void*)
{
    volatile int counter = 0;
    return Recurse(&counter);
}

void RunOnWorker(Thread::EntryFunction entry, const char* name)
{
    Thread::ThreadRecord* record = nullptr;
    if (!Thread::Create(entry, nullptr, &record, name, 0, 0))
    {
        std::exit(3);
    }
    (void)Thread::Join(record);
    Thread::Release(record);
}

// Stands still in one place for good.
__attribute__((noinline)) void HangHere()
{
    for (;;)
    {
        asm volatile("pause" ::: "memory");
    }
}

// Waits for good in one call: a read of a pipe nobody writes to.
__attribute__((noinline)) void BlockHere()
{
    int fds[2];
    if (pipe(fds) != 0)
    {
        std::exit(7);
    }
    char byte = 0;
    for (;;)
    {
        (void)!read(fds[0], &byte, 1);
    }
}

// An event loop of a working program: a wait of 200 ms, then a tick that does little.
// Its stack is the same whenever it is looked at, and yet it never stands still.
__attribute__((noinline)) void IdleLoop()
{
    volatile unsigned ticks = 0;
    for (;;)
    {
        (void)poll(nullptr, 0, 200);
        ticks = ticks + 1;
    }
}

// Keeps the main thread's stack changing: calls of varying depth.
__attribute__((noinline)) int Churn(int depth)
{
    if (depth == 0)
    {
        timespec pause{0, 200'000};
        nanosleep(&pause, nullptr);
        return 0;
    }
    const int result = Churn(depth - 1) + 1;
    asm volatile("" ::: "memory");
    return result;
}

void Busy(double seconds)
{
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int round = 0;; ++round)
    {
        (void)Churn(round % 7);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double elapsed = static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) * 1e-9;
        if (seconds > 0 && elapsed > seconds)
        {
            return;
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        return 2;
    }
    const std::string mode = argv[1];
    const std::string project = Option(argc, argv, "--project=");
    if (!project.empty())
    {
        g_project = std::atoi(project.c_str());
    }
    g_allocateInCallback = Flag(argc, argv, "--allocate-in-callback");
    CrashReporter* reporter = CrashReporter::Instance();
    const std::string bundle = Option(argc, argv, "--reporter=");
    if (!bundle.empty() && !reporter->SetReporterPath(bundle))
    {
        return 4;
    }
    const std::string attachment = Option(argc, argv, "--attachment=");
    if (!attachment.empty())
    {
        reporter->AddAttachment(attachment);
    }
    (void)reporter->Install(FillInfo);
#if defined(CRASHER_HOOKS_ALLOCATOR)
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
#endif
    g_countAllocations.store(Flag(argc, argv, "--count-allocations"));
    const std::string callback = Option(argc, argv, "--callback=");
    if (!callback.empty())
    {
        g_callbackResult = std::atoi(callback.c_str());
        Crash::InstallCrashHandler(PrintingCallback);
    }
    const std::string ready = Option(argc, argv, "--ready=");

    if (mode == "null-read")
    {
        NullRead();
    }
    else if (mode == "abort-worker")
    {
        RunOnWorker(AbortEntry, "Aborter of the crash tests");
    }
    else if (mode == "uncaught")
    {
        throw std::runtime_error("boom");
    }
    else if (mode == "raise")
    {
        Crash::RaiseException("NSInvalidArgumentException", "the value 7 is out of range");
    }
    else if (mode == "throw-int")
    {
        throw 42;
    }
    else if (mode == "recurse-main")
    {
        volatile int counter = 0;
        return Recurse(&counter);
    }
    else if (mode == "recurse-worker")
    {
        RunOnWorker(RecurseEntry, "Recurser");
    }
    else if (mode == "deep-frames")
    {
        return Deep(200);
    }
    else if (mode == "hang")
    {
        MarkReady(ready);
        HangHere();
    }
    else if (mode == "blocked")
    {
        MarkReady(ready);
        BlockHere();
    }
    else if (mode == "idle-loop")
    {
        MarkReady(ready);
        IdleLoop();
    }
    else if (mode == "busy-then-crash")
    {
        MarkReady(ready);
        Busy(3.0);
        NullRead();
    }
    else if (mode == "busy")
    {
        MarkReady(ready);
        Busy(0);
    }
    else if (mode == "trap")
    {
        raise(SIGTRAP);
        std::fprintf(stderr, "survived\n");
        return 0;
    }
    else if (mode == "uncaught-object")
    {
        word addresses[120];
        for (word i = 0; i < 120; ++i)
        {
            addresses[i] = 0x1000 + i;
        }
        Crash::OnUncaughtException("NSRangeException", "index 7 beyond bounds", addresses, 120);
        std::fprintf(stderr, "returned\n");
        return 0;
    }
    else if (mode == "two-reports")
    {
        const Crash::CrashInfo first{"FIRST", "the first report", gettid(), nullptr, 0};
        const Crash::CrashInfo second{"SECOND", "the second report", gettid(), nullptr, 0};
        const bool ok = reporter->WriteReport(&first) != nullptr && reporter->WriteReport(&second) != nullptr;
        return ok ? 0 : 5;
    }
    return 6;
}
