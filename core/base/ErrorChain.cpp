/*
 * Keeps a last error code, an auxiliary value and a newest-first chain of records for each thread.
 * PushError extends the calling thread's chain through PrependErrorRecord and installs it with
 * SetErrorChain; the Find and Collect functions read a chain through two shared templates. The
 * chain owns its records, so pointers handed out are borrowed. They end when the record is
 * trimmed, the chain is replaced or the thread exits, and the newest record's address is reused by
 * the next push.
 */
#include "core/base/ErrorChain.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Halvorne::Debug
{
namespace
{
// Shared by all threads. Relaxed order is enough because the flag guards no other data.
std::atomic<bool> g_recording{true};

// The state itself lives in plain thread-local storage: a thread's first error needs
// no allocation that could fail, and without a destructor the state stays readable from
// any exit handler. A pthread key frees the thread's chain when the thread ends.
constinit thread_local ThreadErrorState t_state;
constinit thread_local bool t_chainCleanupArmed = false;

// Runs at thread exit with the address of that thread's t_state. The system has already cleared
// the key's value, so the armed flag must drop too, or records pushed by a later exit handler
// would not be freed.
void FreeThreadChain(void* value)
{
    auto* state = static_cast<ThreadErrorState*>(value);
    FreeErrorChain(state->chain);
    state->chain = nullptr;
    // A later error of this thread (from another thread-exit handler) arms it again.
    t_chainCleanupArmed = false;
}

// The local static creates one key for the whole process, even when several threads get here first
// together.
pthread_key_t StateKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t k;
        if (pthread_key_create(&k, FreeThreadChain) != 0)
        {
            std::fputs("Halvorne::Debug: cannot create the error-state key\n", stderr);
            std::abort();
        }
        return k;
    }();
    return key;
}

void FreeRecord(ErrorRecord* record)
{
    std::free(record->text);
    std::free(record->message);
    std::free(record);
}

// The length excludes the terminator; gives null when malloc fails.
char* CopyText(const char* text, std::size_t length)
{
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy)
    {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// Visits every match without stopping early; a null callback turns the walk into a plain test. The
// next link is read after the callback, so the callback must not free the record.
template <typename Match>
bool Walk(ErrorRecord* chain, Match match, ErrorCallback callback, void* context)
{
    bool found = false;
    for (ErrorRecord* record = chain; record; record = record->next)
    {
        if (match(*record))
        {
            found = true;
            if (callback)
            {
                callback(record, context);
            }
        }
    }
    return found;
}

// Appends to the list without clearing it, so results of several searches can be gathered.
template <typename Match>
bool Collect(ErrorRecord* chain, Match match, ErrorList& list)
{
    bool found = false;
    for (ErrorRecord* record = chain; record; record = record->next)
    {
        if (match(*record))
        {
            found = true;
            list.push_back(record);
        }
    }
    return found;
}
} // namespace

ThreadErrorState* GetThreadErrorState()
{
    if (!t_chainCleanupArmed)
    {
        // If this fails the flag stays false, and the next call tries again.
        t_chainCleanupArmed = pthread_setspecific(StateKey(), &t_state) == 0;
    }
    return &t_state;
}

// Leaves the last error code alone; callers set it separately. When no record can be made, the
// existing chain stays as it was.
void PushError(int code, const char* message, int facility)
{
    ThreadErrorState* state = GetThreadErrorState();
    if (ErrorRecord* chain = PrependErrorRecord(state->chain, code, message ? message : "", facility))
    {
        // Stores the pointer only for a thread's first record; later pushes return the same head
        // address, which SetErrorChain leaves alone.
        SetErrorChain(chain);
    }
}

int GetLastError()
{
    return GetThreadErrorState()->lastError;
}

void SetLastError(int code)
{
    GetThreadErrorState()->lastError = code;
}

// Takes ownership of the chain and frees the one it replaces. Gives the chain back if it was
// already installed, otherwise null.
ErrorRecord* SetErrorChain(ErrorRecord* chain)
{
    ThreadErrorState* state = GetThreadErrorState();
    // Without this test, installing the current chain again would free it and keep a dangling
    // pointer.
    if (state->chain == chain)
    {
        return chain;
    }
    FreeErrorChain(state->chain);
    state->chain = chain;
    return nullptr;
}

void SetAuxValue(word value)
{
    GetThreadErrorState()->auxValue = value;
}

word GetAuxValue()
{
    return GetThreadErrorState()->auxValue;
}

// Returns the chain's head, or null when recording is off or memory runs out; in those cases the
// given chain is unchanged.
ErrorRecord* PrependErrorRecord(ErrorRecord* chain, int code, const char* message, int facility)
{
    if (!g_recording.load(std::memory_order_relaxed))
    {
        return nullptr;
    }
    if (!message)
    {
        message = "";
    }
    // Counts on from the newest record, so trimming old records does not lower it.
    const i64 depth = chain ? chain->depth + 1 : 0;
    const char* previous = chain && chain->text ? chain->text : "";
    const std::size_t messageLength = std::strlen(message);

    // The 101 spare bytes cover the fixed text (14), the longest depth (20), the longest code (11)
    // and the terminator, 46 in all.
    std::size_t size = messageLength + std::strlen(previous) + 101;
    if (size > kMaxReportText)
    {
        // Past the cap snprintf cuts the end, which drops the oldest lines first; the separate
        // message copy stays whole.
        size = kMaxReportText;
    }
    char stackBuffer[2048];
    std::unique_ptr<char[]> heapBuffer;
    char* buffer = stackBuffer;
    if (size > sizeof stackBuffer)
    {
        heapBuffer.reset(new (std::nothrow) char[size]);
        if (!heapBuffer)
        {
            return nullptr;
        }
        buffer = heapBuffer.get();
    }
    std::snprintf(buffer, size, "[%lld] err=%d text=%s\n%s", static_cast<long long>(depth), code, message, previous);

    auto* record = static_cast<ErrorRecord*>(std::malloc(sizeof(ErrorRecord)));
    char* messageCopy = CopyText(message, messageLength);
    char* textCopy = CopyText(buffer, std::strlen(buffer));
    // All three allocations are checked before the chain is touched, so a failure needs no
    // undoing.
    if (!record || !messageCopy || !textCopy)
    {
        std::free(record);
        std::free(messageCopy);
        std::free(textCopy);
        return nullptr;
    }

    const ErrorRecord fresh{nullptr, depth, textCopy, messageCopy, code, facility};
    if (!chain)
    {
        *record = fresh;
        return record;
    }

    // The newest record keeps its address (the thread state points at it): its old
    // contents move into the new record, linked right behind it.
    *record = *chain;
    *chain = fresh;
    chain->next = record;

    // Depths 0 to 15 make 16 records. The push with depth 16 makes 17, so the oldest is freed, and
    // from then on each push drops one.
    if (chain->depth >= kMaxChainRecords)
    {
        ErrorRecord* beforeOldest = chain;
        // Stops at the second-oldest record, whose link must be cleared.
        while (beforeOldest->next && beforeOldest->next->next)
        {
            beforeOldest = beforeOldest->next;
        }
        FreeRecord(beforeOldest->next);
        beforeOldest->next = nullptr;
    }
    return chain;
}

// Switching off only stops new records; existing chains stay readable.
void SetErrorRecording(bool on)
{
    g_recording.store(on, std::memory_order_relaxed);
}

// Does not touch the thread state, so whoever frees an installed chain must also reset the
// pointer, as FreeThreadChain and SetErrorChain do.
void FreeErrorChain(ErrorRecord* chain)
{
    while (chain)
    {
        ErrorRecord* next = chain->next;
        FreeRecord(chain);
        chain = next;
    }
}

bool FindErrors(ErrorRecord* chain, int facility, int code, ErrorCallback callback, void* context)
{
    return Walk(
        chain, [&](const ErrorRecord& r) { return r.facility == facility && r.code == code; }, callback,
        context);
}

bool CollectErrors(ErrorRecord* chain, int facility, int code, ErrorList& list)
{
    return Collect(chain, [&](const ErrorRecord& r) { return r.facility == facility && r.code == code; }, list);
}

bool FindFacilityErrors(ErrorRecord* chain, int facility, ErrorCallback callback, void* context)
{
    return Walk(chain, [&](const ErrorRecord& r) { return r.facility == facility; }, callback, context);
}

bool CollectFacilityErrors(ErrorRecord* chain, int facility, ErrorList& list)
{
    return Collect(chain, [&](const ErrorRecord& r) { return r.facility == facility; }, list);
}

bool FindCodeErrors(ErrorRecord* chain, int code, ErrorCallback callback, void* context)
{
    return Walk(chain, [&](const ErrorRecord& r) { return r.code == code; }, callback, context);
}

bool CollectCodeErrors(ErrorRecord* chain, int code, ErrorList& list)
{
    return Collect(chain, [&](const ErrorRecord& r) { return r.code == code; }, list);
}

bool HasErrorCode(ErrorRecord* chain, int code)
{
    return FindCodeErrors(chain, code, nullptr, nullptr);
}

i64 ChainDepth()
{
    const ErrorRecord* chain = GetThreadErrorState()->chain;
    return chain ? chain->depth : -1;
}

// Depth falls along the chain, so the loop stops at the first record at or below the marker:
// marker 3 with newest depth 5 gives records 5 and 4. A marker holds only while the chain is not
// replaced, since a new chain counts from 0 again.
ErrorList ErrorsSince(i64 depthMarker)
{
    ErrorList list;
    for (ErrorRecord* record = GetThreadErrorState()->chain; record && record->depth > depthMarker;
         record = record->next)
    {
        list.push_back(record);
    }
    return list;
}
} // namespace Halvorne::Debug
