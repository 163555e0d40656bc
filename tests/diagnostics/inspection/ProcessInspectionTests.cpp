// The maps copy, thread lists, names, modules and symbols, looked at in this process.
#include "diagnostics/inspection/Demangle.h"
#include "diagnostics/inspection/Modules.h"
#include "diagnostics/inspection/ProcessMaps.h"
#include "diagnostics/inspection/ProcessNames.h"
#include "diagnostics/inspection/SafeMemory.h"
#include "diagnostics/inspection/Symbols.h"
#include "diagnostics/inspection/ThreadList.h"
#include "diagnostics/inspection/ThreadStacks.h"

#include "core/thread/Thread.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Declared outside the unnamed namespace: inside it, this would name a different variable with
// internal linkage. Sleeper hands it to the program it starts.
extern char** environ;

using namespace Halvorne;
using namespace Halvorne::Crash;

namespace
{
// readlink writes no terminator, so the string is built from the length it returns. A failure
// gives an empty string, which the comparisons below would then show.
std::string SelfPath()
{
    char path[1024];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// A function of this program with a known name, used for its address: the tests look up its
// mapping, its module and its symbol.
__attribute__((noinline)) int KnownFunction(int value)
{
    asm volatile("" ::: "memory");
    return value * 3 + 1;
}

TEST(ProcessMaps, LinesAreParsed)
{
    struct Case
    {
        // The refused lines have a start that is not hexadecimal, an end below the start, nothing
        // after the range, and a start of 17 hex digits, which does not fit 64 bits. A mapping
        // without a file is accepted and has an empty path.
        const char* line;
        bool ok;
        word start, end, offset;
        bool r, w, x;
        const char* path;
    } cases[] = {
        {"7f00a000-7f00b000 r-xp 00001000 08:01 1234    /usr/lib/libz.so.1", true, 0x7f00a000, 0x7f00b000, 0x1000,
         true, false, true, "/usr/lib/libz.so.1"},
        {"55d0-55e0 rw-p 00000000 00:00 0 ", true, 0x55d0, 0x55e0, 0, true, true, false, ""},
        {"7ffc0000-7ffd0000 rw-p 00000000 00:00 0    [stack]", true, 0x7ffc0000, 0x7ffd0000, 0, true, true, false,
         "[stack]"},
        {"zz-10 r-xp 0 0 0", false, 0, 0, 0, false, false, false, ""},
        {"20-10 r-xp 0 00:00 0", false, 0, 0, 0, false, false, false, ""},
        {"10-20", false, 0, 0, 0, false, false, false, ""},
        {"11112222333344445-20 r-xp 0 00:00 0", false, 0, 0, 0, false, false, false, ""},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.line);
        Mapping mapping{};
        // The length is passed without the terminator.
        ASSERT_EQ(ParseMapsLine(test.line, static_cast<u32>(std::strlen(test.line)), &mapping), test.ok);
        if (!test.ok)
        {
            continue;
        }
        EXPECT_EQ(mapping.start, test.start);
        EXPECT_EQ(mapping.end, test.end);
        EXPECT_EQ(mapping.offset, test.offset);
        EXPECT_EQ(mapping.readable, test.r);
        EXPECT_EQ(mapping.writable, test.w);
        EXPECT_EQ(mapping.executable, test.x);
        // The path is taken by its length, so the comparison does not depend on a terminator
        // behind it.
        EXPECT_EQ(std::string(mapping.path, mapping.pathLength), test.path);
    }
}

TEST(ProcessMaps, TheCopyFindsCodeStackAndHoles)
{
    // The lookups below answer from this copy, so it has to be made before them.
    ASSERT_TRUE(SnapshotProcessMaps());
    EXPECT_GT(MappingCount(), 5u);
    Mapping code;
    ASSERT_TRUE(FindMapping(reinterpret_cast<word>(&KnownFunction), &code));
    EXPECT_TRUE(code.executable);
    EXPECT_EQ(std::string(code.path, code.pathLength), SelfPath());
    int local = 0;
    Mapping stack;
    ASSERT_TRUE(FindMapping(reinterpret_cast<word>(&local), &stack));
    EXPECT_TRUE(stack.writable);
    // The lowest addresses are not mapped in an ordinary process, so 0x10 stands for a hole here
    // and in the tests below.
    EXPECT_FALSE(FindMapping(0x10, &code));
    EXPECT_TRUE(IsMappedReadable(reinterpret_cast<word>(&local), sizeof local));
    EXPECT_FALSE(IsMappedReadable(0x10, 8));
    for (u32 i = 1; i < MappingCount(); ++i)
    {
        Mapping previous;
        Mapping next;
        ASSERT_TRUE(GetMapping(i - 1, &previous));
        ASSERT_TRUE(GetMapping(i, &next));
        // Ascending and without overlap. Equal is allowed, because one mapping may begin where the
        // one before it ends.
        EXPECT_LE(previous.end, next.start);
    }
}

TEST(SafeMemory, UnmappedAndProtectedMemoryIsReportedNotTouched)
{
    const long page = sysconf(_SC_PAGESIZE);
    // Two neighbouring pages, the second of which loses all access below. This gives a known
    // border between readable and protected memory.
    auto* pages = static_cast<unsigned char*>(
        mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    // Set on the last byte before the border, so that the read below has to reach right up to it
    // and bring back the real value.
    pages[page - 1] = 0x5A;
    ASSERT_EQ(mprotect(pages + page, static_cast<size_t>(page), PROT_NONE), 0);
    const word base = reinterpret_cast<word>(pages);
    unsigned char byte = 0;
    EXPECT_TRUE(ReadMemory(base + static_cast<word>(page) - 1, &byte, 1));
    EXPECT_EQ(byte, 0x5A);
    EXPECT_TRUE(IsMemoryReadable(base, static_cast<word>(page)));
    // Four bytes lie before the border and four behind it. The range counts as unreadable as a
    // whole, so testing its first byte would not be enough.
    EXPECT_FALSE(IsMemoryReadable(base + static_cast<word>(page) - 4, 8)); // runs into the protected page
    EXPECT_FALSE(IsMemoryReadable(0x10, 1));
    // The start is 3 below the wrap to zero, so start + 8 comes out as 5. A check that compared
    // just this end would take the range for a low, short one.
    EXPECT_FALSE(IsMemoryReadable(~word{0} - 2, 8)); // wraps
    word value = 0;
    EXPECT_FALSE(ReadWord(0, &value));
    munmap(pages, static_cast<size_t>(2 * page));
}

TEST(ThreadList, ListsEveryThreadOfTheProcess)
{
    std::atomic<pid_t> other{0};
    std::atomic<bool> stop{false};
    std::thread thread(
        [&]
        {
            // Publishes the id for the main thread, which waits for it to leave 0. No thread has
            // the id 0, so it can mean "not started yet".
            other = gettid();
            // The thread has to stay alive while it is being listed, so it sleeps in short steps
            // until it is told to stop.
            while (!stop)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    while (other == 0)
    {
        std::this_thread::yield();
    }
    pid_t threads[kMaxCrashThreads];
    const int count = ListThreads(threads, kMaxCrashThreads);
    // std::find returns the end of the range when the id is absent, so being unequal to it means
    // found.
    EXPECT_NE(std::find(threads, threads + count, gettid()), threads + count);
    EXPECT_NE(std::find(threads, threads + count, other.load()), threads + count);
    // At least two threads are running, so a result of 1 shows that the count is limited by the
    // table and is not the number of threads.
    EXPECT_EQ(ListThreads(threads, 1), 1);
    // Has to come before the join, which would otherwise wait for a loop that does not end.
    stop = true;
    thread.join();
}

TEST(ProcessNames, ThreadsAndProcessesAreNamedFromTheSystem)
{
    std::atomic<pid_t> other{0};
    std::atomic<bool> stop{false};
    std::thread thread(
        [&]
        {
            // The name is set before the id is published, so whoever sees the id also finds the
            // name in place.
            pthread_setname_np(pthread_self(), "Named Worker");
            other = gettid();
            while (!stop)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    while (other == 0)
    {
        std::this_thread::yield();
    }
    char name[128];
    GetThreadName(other, name, sizeof name);
    EXPECT_STREQ(name, "Named Worker");
    // Far above the highest id Linux hands out, so no such thread exists and the name has to come
    // back empty, not left as it was.
    GetThreadName(0x7FFFFFF0, name, sizeof name);
    EXPECT_STREQ(name, "");
    char cut[4];
    GetThreadName(other, cut, sizeof cut);
    EXPECT_STREQ(cut, "Nam");
    stop = true;
    thread.join();

    // The executable's whole file name, not the kernel's 15 bytes of it.
    const std::string self = SelfPath().substr(SelfPath().rfind('/') + 1);
    // A precondition of the check below: with 15 bytes or fewer, the kernel's short name and the
    // whole file name would be equal and the test would show nothing.
    ASSERT_GT(self.size(), 15u);
    GetProcessName(getpid(), name, sizeof name);
    EXPECT_EQ(name, self);
    GetProcessName(0x7FFFFFF0, name, sizeof name);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(FileNameOf("/a/b/c.so"), "c.so");
    // Nothing follows the last slash, so the path is returned whole instead of an empty name.
    EXPECT_STREQ(FileNameOf("/a/b/"), "/a/b/");
    EXPECT_STREQ(FileNameOf("plain"), "plain");
}

// A program that waits, started from a copy of the system's sleep at path.
class Sleeper
{
public:
    // The file is copied, not linked, because the system reports the resolved path of a running
    // executable: a link would show up as the system's sleep. The folders of the path are made
    // first, so a case can place the program inside a bundle.
    explicit Sleeper(const std::string& path)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file("/bin/sleep", path);
        // The 30 seconds bound the life of the process should the destructor not get to run.
        // posix_spawn wants pointers to non-const characters, hence the casts.
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
        EXPECT_EQ(posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    ~Sleeper()
    {
        kill(m_pid, SIGKILL);
        // Collects the killed child, so that no ended process is left behind after a case.
        waitpid(m_pid, nullptr, 0);
    }
    [[nodiscard]] pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
};

TEST(ProcessNames, AProgramIsNamedByItsExecutableOrItsBundle)
{
    TestSupport::TempDir dir;
    std::filesystem::create_directories(dir / "Named.app/Contents");
    std::filesystem::create_directories(dir / "Odd.app/Contents");
    TestSupport::WriteFile(dir / "Named.app/Contents/Info.plist",
                           "<plist><dict><key>CFBundleIdentifier</key><string>com.example.sleeper</string>"
                           "</dict></plist>");
    // An identifier that is not text: the program in Odd.app falls back to its file name, like the
    // one in Plain.app, which has no Info.plist.
    TestSupport::WriteFile(dir / "Odd.app/Contents/Info.plist",
                           "<plist><dict><key>CFBundleIdentifier</key><integer>7</integer></dict></plist>");
    const struct
    {
        const char* path;
        const char* name;
    } cases[] = {
        {"a sleeper with a long name", "a sleeper with a long name"},
        {"Named.app/Contents/MacOS/Named", "com.example.sleeper"},
        {"Plain.app/Contents/MacOS/Plain", "Plain"},
        {"Odd.app/Contents/MacOS/Odd", "Odd"},
        {"Named.app/Contents/Other", "Other"}, // beside the bundle's executables
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.path);
        // Lives for one round of the loop, so the program is running when its name is asked for
        // and is gone before the next one starts.
        const Sleeper sleeper(dir / test.path);
        char name[128];
        GetProcessName(sleeper.Pid(), name, sizeof name);
        EXPECT_STREQ(name, test.name);
    }

    // A process whose executable cannot be read any more has the kernel's name.
    const pid_t child = fork();
    if (child == 0)
    {
        prctl(PR_SET_NAME, "ended child");
        // Ends the child without exit handlers and without flushing output buffers copied from the
        // parent, so nothing of the test run happens twice.
        _exit(0);
    }
    ASSERT_GT(child, 0);
    siginfo_t ended{};
    // WNOWAIT waits for the end but leaves the child uncollected. In that state the kernel still
    // knows its name, while the link to its executable can no longer be read. The waitpid at the
    // end collects it.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
    char name[128];
    GetProcessName(child, name, sizeof name);
    EXPECT_STREQ(name, "ended child");
    waitpid(child, nullptr, 0);
}

// Works on an array of two: it writes its own id into the first element and stays until the second
// is no longer 0. The array has to outlive the thread, so the test joins before leaving.
int WaitUntilReleased(void* argument)
{
    auto* state = static_cast<std::atomic<pid_t>*>(argument);
    state[0] = gettid();
    while (state[1] == 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

TEST(ProcessNames, AThreadShowsTheWholeNameItWasGiven)
{
    // A thread of the core, prepared as it starts (what the crash handler's start hook
    // does), is named after its record.
    const Thread::StartHook previous = Thread::GetStartHook();
    // Installed before Thread::Create, since the hook runs as the new thread starts.
    Thread::SetStartHook([] { (void)PrepareCurrentThread(); });
    std::atomic<pid_t> state[2] = {0, 0};
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(WaitUntilReleased, state, &record, "Streaming Storage Thread"));
    while (state[0] == 0)
    {
        std::this_thread::yield();
    }
    char name[128];
    GetThreadName(state[0], name, sizeof name);
    // 24 characters, more than the 15 bytes the kernel keeps, so the name must have come from the
    // thread's record.
    EXPECT_STREQ(name, "Streaming Storage Thread");
    char cut[10];
    GetThreadName(state[0], cut, sizeof cut);
    EXPECT_STREQ(cut, "Streaming");
    state[1] = 1;
    EXPECT_TRUE(Thread::Join(record));
    // The record is given back after the join, which still needs it.
    Thread::Release(record);
    // Puts the former hook back, so that threads started by later tests are not prepared by this
    // one.
    Thread::SetStartHook(previous);

    // A name set here, and one set since in another way.
    std::string whole;
    std::string renamed;
    std::thread thread(
        [&]
        {
            char text[128];
            SetCurrentThreadName("Async Signal Handler");
            GetThreadName(gettid(), text, sizeof text);
            whole = text;
            // Changes the kernel's name behind the back of SetCurrentThreadName. The whole name
            // stored before no longer belongs to the thread, so the newer, shorter one has to win.
            pthread_setname_np(pthread_self(), "renamed");
            GetThreadName(gettid(), text, sizeof text);
            renamed = text;
        });
    // The strings are written by the thread and may be read only after this.
    thread.join();
    EXPECT_EQ(whole, "Async Signal Handler");
    EXPECT_EQ(renamed, "renamed");
}

TEST(Modules, TheListHoldsThisProgramAndItsLibrariesInAddressOrder)
{
    ASSERT_TRUE(SnapshotProcessMaps());
    std::vector<ModuleInfo> modules;
    // The modules are handed out one by one through a callback; the context pointer carries the
    // vector that collects copies of them.
    ForEachModule([](const ModuleInfo& module, void* context)
                  { static_cast<std::vector<ModuleInfo>*>(context)->push_back(module); },
                  &modules);
    ASSERT_GE(modules.size(), 2u);
    const ModuleInfo* self = nullptr;
    const ModuleInfo* libc = nullptr;
    for (std::size_t i = 0; i < modules.size(); ++i)
    {
        EXPECT_EQ(modules[i].index, i);
        if (i > 0)
        {
            // Strictly ascending, so no module is listed twice.
            EXPECT_LT(modules[i - 1].header, modules[i].header);
        }
        if (modules[i].path == SelfPath())
        {
            // Pointing into the vector is fine from here on, as it does not grow any more.
            self = &modules[i];
        }
        if (std::string(modules[i].name) == "libc.so.6")
        {
            libc = &modules[i];
        }
    }
    ASSERT_NE(self, nullptr);
    ASSERT_NE(libc, nullptr);
    EXPECT_STREQ(libc->version, "6");
    const word code = reinterpret_cast<word>(&KnownFunction);
    EXPECT_GE(code, self->header);
    // The text range is half open: header + textSize is the first address behind it.
    EXPECT_LT(code, self->header + self->textSize);
    // Both carry GNU build ids (the linker's default here).
    const u8 zero[16] = {};
    EXPECT_NE(std::memcmp(self->uuid, zero, 16), 0);
    EXPECT_NE(std::memcmp(libc->uuid, zero, 16), 0);

    ModuleInfo found;
    ASSERT_TRUE(FindModule(code, &found));
    EXPECT_EQ(found.header, self->header);
    EXPECT_FALSE(FindModule(0x10, &found));

    char version[32];
    // The version has to consist of numbers up to the end of the name: "1a" gives none at all, not
    // 1.
    const struct
    {
        const char* name;
        const char* version;
    } names[] = {{"libz.so.1.2.13", "1.2.13"}, {"libc.so.6", "6"}, {"Crasher", ""}, {"libx.so.1a", ""}};
    for (const auto& test : names)
    {
        VersionFromFileName(test.name, version, sizeof version);
        EXPECT_STREQ(version, test.version) << test.name;
    }
}

TEST(Symbols, AddressesAreNamedFromTheModuleFiles)
{
    ASSERT_TRUE(SnapshotProcessMaps());
    const word code = reinterpret_cast<word>(&KnownFunction);
    SymbolInfo symbol;
    // An address inside the function, not its start: the symbol found must be the one that covers
    // it, with the distance from its start as the offset, here 3.
    LookupAddress(code + 3, &symbol);
    EXPECT_NE(std::string(symbol.name).find("KnownFunction"), std::string::npos) << symbol.name;
    EXPECT_EQ(symbol.offset, 3u);
    // The module name is compared up to 63 characters, so a longer program name is expected cut.
    EXPECT_EQ(std::string(symbol.module), SelfPath().substr(SelfPath().rfind('/') + 1).substr(0, 63));
    // Names come without a source position: the file stays empty and the line is 0.
    EXPECT_STREQ(symbol.file, "");
    EXPECT_EQ(symbol.line, 0u);

    LookupAddress(reinterpret_cast<word>(&std::abort) + 1, &symbol);
    EXPECT_STREQ(symbol.module, "libc.so.6");
    EXPECT_STREQ(symbol.name, "abort");

    // The same SymbolInfo is used again, so the empty results also show that the values of the
    // lookup before are cleared.
    LookupAddress(0x10, &symbol);
    EXPECT_STREQ(symbol.name, "");
    EXPECT_STREQ(symbol.module, "");

    word start = 0;
    word size = 0;
    // The reverse direction, from name to address, across the loaded modules: abort lies in the C
    // library, not in this program.
    ASSERT_TRUE(FindFunction("abort", &start, &size));
    EXPECT_EQ(start, reinterpret_cast<word>(&std::abort));
    EXPECT_GT(size, 0u);
    EXPECT_FALSE(FindFunction("no_such_function_anywhere", &start, &size));
}

TEST(Demangle, MangledNamesBecomeReadable)
{
    char buffer[256];
    // One underscore more than the usual _Z prefix is accepted, and so is a bare type name without
    // the prefix, as in the next case.
    EXPECT_TRUE(DemangleSymbol("__ZN3foo3barEv", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "foo::bar()");
    EXPECT_TRUE(DemangleSymbol("St13runtime_error", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "std::runtime_error");
    EXPECT_FALSE(DemangleSymbol("main", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "main");
    // Not mangled: copied as it stands, both underscores kept.
    EXPECT_FALSE(DemangleSymbol("__libc_start_main", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "__libc_start_main");
    // True does not mean that a name was demangled: a null name also gives true, with an empty
    // buffer.
    EXPECT_TRUE(DemangleSymbol(nullptr, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    char untouched[1] = {'x'};
    // With a size of 0 not even a terminator may be written, so the byte keeps its 'x'.
    EXPECT_TRUE(DemangleSymbol("_Z1fv", untouched, 0));
    EXPECT_EQ(untouched[0], 'x');
    char small[4];
    // The result is cut to three characters and the terminator, and still counts as demangled.
    EXPECT_TRUE(DemangleSymbol("_ZN3foo3barEv", small, sizeof small));
    EXPECT_STREQ(small, "foo");
}
} // namespace
