// Symbol lookup, backtrace formatting and crawls of all threads.
#include "diagnostics/stackcrawl/StackCrawl.h"

#include "core/log/StackCapture.h"
#include "diagnostics/inspection/Backtrace.h"
#include "diagnostics/inspection/ProcessMaps.h"
#include "diagnostics/inspection/TextBuffer.h"
#include "diagnostics/inspection/ThreadSuspender.h"
#include "diagnostics/stackcrawl/Demangler.h"
#include "diagnostics/stackcrawl/FrameWalker.h"
#include "diagnostics/stackcrawl/StackCaptures.h"
#include "diagnostics/stackcrawl/SymbolCache.h"
#include "diagnostics/stackcrawl/ThreadContext.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <new>

namespace System_StackCrawl
{
namespace
{
// Names return addresses and captures stacks, either for the calling thread or for all threads
// while the others are stopped. A lookup finds the loaded segment, asks the symbol cache, loads
// the segment's symbols on a miss, and passes the name through a long-running demangler process.
// One lock covers the cache, the demangler descriptor and the crawl of all threads. That crawl
// must capture into memory made beforehand, let the threads run again, and only then format,
// because formatting allocates and looks names up.
constexpr u32 kMaxBacktrace = 256;
constexpr u32 kLineBytes = 8192;

// Below 0 means that no demangler is connected; read and changed only under LookupLock.
int g_demangler = -1;

// Recursive because CrawlAllThreads holds it while FormatBacktrace calls LookupSymbol, which takes
// it again on the same thread. With a plain mutex that crawl would deadlock.
std::recursive_mutex& LookupLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// The text goes in as an argument, not as the format, so a percent sign in a name is copied as it
// stands.
void CopyBounded(char* out, u32 size, const char* text)
{
    Halvorne::Crash::BoundedFormat(out, size, "%s", text);
}

// Replaces the name with its demangled form; the mangled name stays on any failure,
// and a demangler that failed is started again by the next lookup.
void Demangle(char* name, u32 size)
{
    if (g_demangler < 0)
    {
        g_demangler = CreatePseudoTTY(kDemanglerPath);
        if (g_demangler < 0)
        {
            return;
        }
    }
    char line[kLineBytes];
    char request[kLineBytes];
    Halvorne::Crash::BoundedFormat(request, sizeof request, "%s\n", name);
    // After a failed exchange the descriptor is dropped rather than kept: an answer arriving late
    // would be read as the answer to the next name, and every later name would be one off.
    if (!WriteLine(g_demangler, request) || !ReadLine(g_demangler, line, sizeof line))
    {
        close(g_demangler);
        g_demangler = -1;
        return;
    }
    // A terminal may end its lines with CR LF, so the cut is at whichever comes first: "foo()\r\n"
    // becomes "foo()".
    line[std::strcspn(line, "\r\n")] = '\0';
    CopyBounded(name, size, line);
}

void Lookup(word address, char* name, u32 nameSize, u32* offset, char* module, u32 moduleSize, u32* further)
{
    Segment segment;
    char found[1024] = {};
    bool known = FindSegment(address, &segment);
    // A miss may only mean that the segment has not been read yet, so it is loaded and asked once
    // more. For a segment already in the table the load returns true at once, and a second miss
    // then means that no symbol precedes the address.
    if (known && !CacheLookup(address, found, sizeof found))
    {
        known = LoadSegmentSymbols(segment) && CacheLookup(address, found, sizeof found);
    }
    if (!known)
    {
        if (module && moduleSize)
        {
            module[0] = '\0';
        }
        if (further)
        {
            *further = 0;
        }
        if (offset)
        {
            *offset = 0;
        }
        return;
    }
    // "name + offset": cut at the last '+' from position 2 on.
    char* plus = std::strrchr(found, '+');
    // CacheLookup writes "main + 18": the '+' is at index 5, atoi skips the space and gives 18,
    // and the space at index 4 becomes the terminator, leaving "main".
    if (plus && plus - found >= 2)
    {
        if (offset)
        {
            *offset = static_cast<u32>(std::atoi(plus + 1));
        }
        *(plus[-1] == ' ' ? plus - 1 : plus) = '\0';
    }
    CopyBounded(name, nameSize, found);
    Demangle(name, nameSize);
}
} // namespace

void LookupSymbol(word address, char* name, u32 nameSize, u32* offset, char* module, u32 moduleSize, u32* further)
{
    if (name == nullptr || nameSize == 0)
    {
        return;
    }
    // Emptied before anything can fail, since callers such as FormatBacktrace take an empty name
    // to mean that no symbol was found.
    name[0] = '\0';
    std::lock_guard<std::recursive_mutex> hold(LookupLock());
    try
    {
        Lookup(address, name, nameSize, offset, module, moduleSize, further);
    }
    catch (const std::bad_alloc&)
    {
        name[0] = '\0'; // out of memory: no name
    }
}

// The list of loaded segments goes with the table, so a later lookup reads the image file again.
// The demangler keeps running.
void FreeSymbolCache()
{
    FreeCache();
}

int DemanglerDescriptor()
{
    std::lock_guard<std::recursive_mutex> hold(LookupLock());
    return g_demangler;
}

namespace
{
constexpr u32 kFastWalk = 2;
constexpr int kContextTimeoutMs = 250;

// The fast walk: the own stack read directly within its range, or a stopped thread's
// saved registers (the crash report's walker).
u32 FastWalk(word* addresses, u32 room, int thread, u32 skip, word ownFp)
{
    Halvorne::Crash::StackFrame frames[kMaxBacktrace];
    int found = 0;
    if (thread == 0 || thread == gettid())
    {
        word low = 0;
        word high = 0;
        // Both words at the frame pointer are read without a probe, so all 16 bytes must lie
        // within the stack; otherwise nothing is walked and the count is 0.
        if (Halvorne::Debug::GetThreadStackRange(&low, &high) && ownFp >= low && ownFp + 16 <= high)
        {
            // ownFp is CaptureBacktrace's frame: its first word is the caller's frame pointer, its
            // second the return into the caller. Starting from these leaves CaptureBacktrace
            // itself out.
            const word saved = reinterpret_cast<const word*>(ownFp)[0];
            const word returnAddress = reinterpret_cast<const word*>(ownFp)[1];
            const Halvorne::Crash::WalkStart start{returnAddress, saved, ownFp + sizeof(word), low, high};
            found = Halvorne::Crash::WalkBacktrace(start, static_cast<int>(skip), frames, kMaxBacktrace);
        }
    }
    else
    {
        found = Halvorne::Crash::GetThreadBacktrace(thread, static_cast<int>(skip), frames, kMaxBacktrace);
    }
    // The walker has already applied skip, so only the caller's room limits the copy.
    const u32 stored = static_cast<u32>(found) < room ? static_cast<u32>(found) : room;
    for (u32 i = 0; i < stored; ++i)
    {
        addresses[i] = frames[i].pc;
    }
    return stored;
}

// The walk of FrameWalker.h from the registers, tidied: bad frames at the end dropped
// (one kept), the interrupted frame of the core's signal handler given the fault's
// address, the crawl's own frames and then skip frames left out.
u32 ProbedWalk(word* addresses, u32 room, int thread, u32 skip, const Halvorne::Debug::StackContext& start,
               u32 own)
{
    WalkedFrame frames[kMaxBacktrace];
    // The walk covers up to 256 frames whatever the room, because skipping comes afterwards. With
    // own 1 and skip 10, at most 245 addresses remain.
    u32 count = WalkFrames(start, frames, kMaxBacktrace);
    // Only the tail is trimmed: good, bad, good, bad, bad keeps the first three.
    while (count > 1 && (frames[count - 1].flags & FRAME_BAD) != 0)
    {
        --count;
    }
    if (const word fault = RecordedExceptionAddress(thread))
    {
        for (u32 i = 0; i < count; ++i)
        {
            if ((frames[i].flags & FRAME_SIGNAL_HANDLER) != 0)
            {
                frames[i].returnAddress = fault;
                // Only the handler frame nearest the start of the walk takes the address.
                break;
            }
        }
    }
    u32 stored = 0;
    // With own 1, skip 2, 6 frames and room for 10, frames 3 to 5 are stored. A skip past the end
    // stores none.
    for (u32 i = own + skip; i < count && stored < room; ++i)
    {
        addresses[stored++] = frames[i].returnAddress;
    }
    return stored;
}
} // namespace

// Must keep a frame of its own: the fast walk starts from that frame's saved words, and the probed
// walk drops one frame for it. Inlined, it would lose a frame of the caller instead.
__attribute__((noinline)) void CaptureBacktrace(u32 flags, word* addresses, u32* count, int thread, u32 skip)
{
    if (addresses == nullptr || count == nullptr)
    {
        return;
    }
    // *count is the room on entry and is overwritten with the result, so it is read first.
    const u32 room = *count < kMaxBacktrace ? *count : kMaxBacktrace;
    const bool current = thread == 0 || thread == gettid();
    if ((flags & kFastWalk) != 0)
    {
        *count = FastWalk(addresses, room, thread, skip, reinterpret_cast<word>(__builtin_frame_address(0)));
    }
    else if (current)
    {
        // The first frame is this function's own, at the point after the call.
        *count = ProbedWalk(addresses, room, gettid(), skip, Halvorne::Debug::GetCurrentRegisters(), 1);
    }
    else
    {
        // A captured thread has no frames of this crawl on its stack, hence own is 0 below. A
        // thread that cannot be captured gives a count of 0.
        Halvorne::Debug::ThreadContext context;
        *count = Halvorne::Debug::CaptureThreadContext(thread, &context, kContextTimeoutMs)
                     ? ProbedWalk(addresses, room, thread, skip, Halvorne::Debug::ToStackContext(context), 0)
                     : 0;
    }
    // Keeps a call above from becoming the function's last act, which would let its frame be given
    // up before the walk.
    asm volatile("" ::: "memory");
}

std::string FormatBacktrace(const word* addresses, u32 count, int thread, const char* label)
{
    std::string text;
    // A name of up to 1023 characters leaves 65 bytes for the index, address, offset, newline and
    // terminator.
    char line[1088];
    Halvorne::Crash::BoundedFormat(line, 64, "Thread %d %s\n", thread, label ? label : "");
    text += line;
    for (u32 i = 0; i < count; ++i)
    {
        char name[1024];
        u32 offset = 0;
        LookupSymbol(addresses[i], name, sizeof name, &offset, nullptr, 0, nullptr);
        if (name[0] != '\0')
        {
            Halvorne::Crash::BoundedFormat(line, sizeof line, "%3d 0x%08llx %s+%u\n", static_cast<int>(i),
                                           static_cast<unsigned long long>(addresses[i]), name, offset);
        }
        else
        {
            Halvorne::Crash::BoundedFormat(line, sizeof line, "%3d 0x%08llx\n", static_cast<int>(i),
                                           static_cast<unsigned long long>(addresses[i]));
        }
        text += line;
    }
    text += "\n\n\n";
    return text;
}

char* CrawlAllThreads(u32 flags, u32 max, u32 skip)
{
    try
    {
        std::string text;
        const pid_t self = gettid();
        auto crawl = [&](pid_t thread)
        {
            word addresses[kMaxBacktrace];
            u32 count = kMaxBacktrace;
            CaptureBacktrace(2, addresses, &count, thread == self ? 0 : thread, thread == self ? skip : 0);
            // The limit applies after skip: of 20 frames, skip 2 and max 5 show the original
            // frames 2 to 6, numbered 0 to 4.
            if (max != 0 && count > max)
            {
                count = max;
            }
            char label[64];
            Halvorne::Crash::BoundedFormat(label, sizeof label, "0x%08x%s", static_cast<unsigned>(thread),
                                           thread == self ? " (Current)" : "");
            text += FormatBacktrace(addresses, count, thread, label);
        };
        if (flags & 1)
        {
            // The others stand still while their stacks are read; formatting (which
            // allocates and locks) waits until they run again.
            struct Captured
            {
                pid_t thread;
                u32 count;
                word addresses[kMaxBacktrace];
            };
            // Made before the others stop: one of them may hold the allocator's lock.
            std::unique_ptr<Captured[]> captured(new Captured[Halvorne::Crash::kMaxCrashThreads]);
            // One crawl of all threads at a time; a lookup in another thread is never
            // cut off while it holds the cache.
            std::lock_guard<std::recursive_mutex> hold(LookupLock());
            // One instance serves every call; the lock above keeps two crawls from using it at
            // once. The inspection handler and the map snapshot are prepared while the other
            // threads still run.
            static Halvorne::Crash::ThreadSuspender suspender;
            (void)Halvorne::Crash::InstallThreadInspection();
            (void)Halvorne::Crash::SnapshotProcessMaps();
            const int count = Halvorne::Crash::SuspendOtherThreads(&suspender);
            if (count == 0)
            {
                // An empty text, allocated so that the caller can free it like any other result.
                return static_cast<char*>(std::calloc(1, 1));
            }
            // captured holds kMaxCrashThreads elements, so count must not exceed that. The
            // addresses go straight into them and no text is built here.
            for (int i = 0; i < count; ++i)
            {
                captured[i].thread = suspender.threads[i];
                captured[i].count = kMaxBacktrace;
                CaptureBacktrace(2, captured[i].addresses, &captured[i].count,
                                 suspender.threads[i] == self ? 0 : suspender.threads[i],
                                 suspender.threads[i] == self ? skip : 0);
            }
            // From here on the threads may move on or end, so the loop below reads only the
            // captured copies.
            Halvorne::Crash::ResumeThreads(&suspender);
            for (int i = 0; i < count; ++i)
            {
                const u32 frames = max != 0 && captured[i].count > max ? max : captured[i].count;
                char label[64];
                Halvorne::Crash::BoundedFormat(label, sizeof label, "0x%08x%s", static_cast<unsigned>(captured[i].thread),
                                               captured[i].thread == self ? " (Current)" : "");
                text += FormatBacktrace(captured[i].addresses, frames, captured[i].thread, label);
            }
        }
        else
        {
            crawl(self);
        }
        // The caller releases the text with free(), so it is copied out of the string into malloc
        // memory, with one byte more for the terminator.
        char* result = static_cast<char*>(std::malloc(text.size() + 1));
        if (result)
        {
            std::memcpy(result, text.c_str(), text.size() + 1);
        }
        return result;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
} // namespace System_StackCrawl
