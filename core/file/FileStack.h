#pragma once
// The file stack: every file and directory operation of the system is a request record
// passed down a stack of layers. A layer is a table of 32 handlers, one per operation;
// an operation without a handler falls through to the layer beneath, and a handler may
// pass the request on to the layers beneath its own (forwarding: DispatchRequest on its
// layer's next cell).
//
// The process-wide stack is FileStack_Posix (the operating system) over
// FileStack_Default (answers false); the first request installs both. Streaming storage
// pushes its own layer, FileStack_Streaming, on top.
//
// Layers are reference counted. The global slot is guarded: pushing, popping and
// replacing take a writer lock, and an acquirer always gets a live layer with its
// reference taken. Readers never take that lock on the hot path; each thread keeps
// its own reference to the current top and only refreshes it after the stack changed.
// Never read or write *GetFileStack() directly: pass the cell to the functions below.

#include "core/base/Types.h"

#include <atomic>

namespace Halvorne::File
{
// The operation code: the byte offset of the operation's handler in a handler table.
enum StackOp : u32
{
    STACK_OP_QUERY_SPARSE_SUPPORT = 0,
    STACK_OP_SET_WORKING_DIRECTORY = 4,
    STACK_OP_CLOSE = 8,
    STACK_OP_UNSUPPORTED_12 = 12,
    STACK_OP_GET_WORKING_DIRECTORY = 16,
    STACK_OP_PROCESS_DIR_FAST = 20,
    STACK_OP_GET_PATH_KIND = 24,
    STACK_OP_FLUSH = 28,
    STACK_OP_GET_FILE_INFO = 32,
    STACK_OP_GET_FREE_SPACE = 36,
    STACK_OP_GET_POSITION = 40,
    STACK_OP_GET_ROOT_LENGTH = 44,
    STACK_OP_IS_ABSOLUTE_PATH = 48,
    STACK_OP_IS_READ_ONLY = 52,
    STACK_OP_MAKE_ABSOLUTE_PATH = 56,
    STACK_OP_CREATE_DIRECTORY = 60,
    STACK_OP_MOVE = 64,
    STACK_OP_COPY = 68,
    STACK_OP_OPEN = 72,
    STACK_OP_READ = 76,
    STACK_OP_READ_AT = 80,
    STACK_OP_REMOVE_DIRECTORY = 84,
    STACK_OP_SET_CACHE_MODE = 88,
    STACK_OP_SET_END_OF_FILE = 92,
    STACK_OP_SET_FILE_INFO = 96,
    STACK_OP_SET_POSITION = 100,
    STACK_OP_SET_SPARSE = 104,
    STACK_OP_ZERO_RANGE = 108,
    STACK_OP_DELETE = 112,
    STACK_OP_WRITE = 116,
    STACK_OP_WRITE_AT = 120,
    STACK_OP_SHUTDOWN = 124,
};

constexpr u32 kStackHandlerCount = 32;
constexpr u32 kStackOpLast = STACK_OP_SHUTDOWN;

// The open mode of Open, a bit set (not POSIX flags).
enum OpenMode : u32
{
    OPEN_READ = 0x1,
    OPEN_WRITE = 0x2,
    OPEN_READ_ALT = 0x4,  // read access as well
    OPEN_WRITE_ALT = 0x8, // write access; the file's information is re-read on every GetFileInfo
    OPEN_ACCESS_MASK = 0xF,
    OPEN_NO_CACHE = 0x40,
    OPEN_DELETE_ON_OPEN = 0x80, // the name goes at once; the open file stays usable
    OPEN_TRUNCATE = 0x100,
    OPEN_AT_END = 0x200,
    OPEN_CREATE_TRUNCATE = 0x400,
    OPEN_EXCLUSIVE = 0x800,         // fail when the file exists
    OPEN_EXISTING = 0x1000,         // without it a missing file is created
    OPEN_PREALLOCATE_FAST = 0x2000, // read by Preallocate only
    OPEN_PREALLOCATE_SLOW = 0x4000, // read by Preallocate only
    OPEN_STREAMING = 0x8000,        // read by the streaming layer only
    // Takes an exclusive, non-blocking advisory lock (flock) on the new descriptor; the
    // open fails (last error 4, "Posix Open" with code 4) when another open file holds
    // it. Per call, so no other thread's opens are affected (lock files use it).
    OPEN_LOCK = 0x10000,
    // A created file gets mode 0755 instead of 0644 (before the umask).
    OPEN_EXECUTABLE = 0x20000,
    // The last component must not be a symbolic link (O_NOFOLLOW): a link put in the
    // place of a file that is created, truncated or replaced fails the open (the
    // system-error word is ELOOP) instead of being written through.
    OPEN_NO_FOLLOW = 0x40000,
};

// Attribute bits of FileInfo.
constexpr u32 kAttributeReadOnly = 0x1;
constexpr u32 kAttributeFile = 0x20;
constexpr u32 kAttributeDirectory = 0x40;

// Path kinds (GetPathKind).
constexpr u32 kKindNothing = 0;
constexpr u32 kKindFile = 1;
constexpr u32 kKindDirectory = 2;

// SetFileInfo mask bits.
constexpr u32 kInfoMaskReadOnly = 0x4;
constexpr u32 kInfoMaskModificationTime = 0x10;

// Request mode bits.
// ProcessDirFast, GetPathKind, SetFileInfo: do not follow symbolic links.
constexpr u32 kModeNoFollow = 0x1;
constexpr u32 kModeAllEntries = 0x2;    // ProcessDirFast: pipes, sockets and devices come as files
constexpr u32 kCacheModeNoCache = 0x40; // SetCacheMode

// ReadAt and WriteAt at the current position.
constexpr u64 kCurrentPosition = ~0ull;

// File information. Times are nanoseconds since 2000-01-01 00:00:00 UTC.
struct FileInfo
{
    const char* name; // null for a path (the issuer knows it), the File's path for an open file
    u64 size;
    u64 storedSize; // bytes present on disk
    u32 attributes; // kAttribute*
    u64 firstTime;  // the POSIX layer writes the modification time here as well
    u64 modificationTime;
    u64 thirdTime; // not filled by the core's layers
    u32 kind;      // kKind*
    u8 isRegular;
};

// The open-file record. Made by the layer that handles Open, freed by the layer that
// handles Close; opaque to everyone else except through its information.
struct File
{
    int descriptor;
    u32 mode;       // the OpenMode it was opened with
    word infoValid; // 0 or 1
    FileInfo info;
    void* layerData; // per-file state of a layer above the POSIX layer; null otherwise
    char* path;      // the copy stored right behind the record, in the same allocation
};

struct DirEntry
{
    const char* directory; // the directory being walked, as the layer normalised it
    const char* name;      // the entry's name
    void* context;
    bool isDirectory;
};

using DirCallback = bool (*)(DirEntry* entry);

// One request, built on the issuer's stack for one call; only the fields its operation
// uses are meaningful. Build it with StackRequest{} so every other field is zero (the
// core's read and write requests leave only infoData out, which they do not use).
struct StackRequest
{
    u32 op;
    const char* path;
    const char* newPath; // Move, Copy: the target
    File* file;          // Open: out
    FileInfo* info;      // normally &infoData; null for GetFileInfo on an open file
    FileInfo infoData;
    u32 mask;     // SetFileInfo: kInfoMask*; handlers clear each bit they applied
    u32 reserved; // GetFileInfo requests set all ones; not read
    u32 mode;     // Open: OpenMode; ProcessDirFast, GetPathKind, SetFileInfo: kModeNoFollow; SetCacheMode
    void* buffer;
    u32 count; // in: bytes requested; out: bytes transferred
    u64 offset;
    u64 length; // ZeroRange; ReadAt: bytes from offset the reader reads on through (0: unknown);
                // Flush: nonzero only starts writing [offset, offset + length) back, unwaited
    u32 whence; // 0 start, 1 current, 2 end
    char* outBuffer;
    u32 outSize; // terminator included
    u8 recursive;       // CreateDirectory: every level; RemoveDirectory: the whole tree (mask
                        // kInfoMaskReadOnly: read-only files made writable first)
    u8 resolveLinks;
    void* context;
    DirCallback callback;
    u8 stopped;
    u8 overwrite;
    u8 openPermissions; // CreateDirectory: the new folder gets the shared mode 0777
    u8 sparse;
    u8 supported;
    u32 ioFlags; // carried unchanged; no layer of the core interprets it
};

struct StackLayer;

// holder: the dispatcher's reference to the layer that owns the handler. A handler
// must not replace *holder; it forwards by DispatchRequest(&(*holder)->next, request).
using StackHandler = bool (*)(StackLayer** holder, StackRequest* request);

struct StackHandlerTable
{
    StackHandler handlers[kStackHandlerCount]; // by op / 4; null = fall through
};

// One layer: a heap block made by malloc and freed by free.
struct StackLayer
{
    StackLayer* next;                          // owns a reference to the layer beneath
    StackHandler handlers[kStackHandlerCount]; // copied from source
    const StackHandlerTable* source;           // the layer's kind
    std::atomic<int> refCount;
};

// The tables of the core.
extern const StackHandlerTable FileStack_Default;
extern const StackHandlerTable FileStack_Posix;
extern const StackHandlerTable FileStack_Bootstrap;
extern const StackHandlerTable FileStack_Throttle;
// Defined by streaming storage when it is linked (the address is null otherwise);
// AcquireStackBelowStreaming looks for layers made from it.
extern const StackHandlerTable FileStack_Streaming __attribute__((weak));

// Passes the request down the stack whose top is *holder; false when no layer handles
// the op or the op is not a handler offset (a multiple of 4 up to 124).
[[nodiscard]] bool DispatchRequest(StackLayer** holder, StackRequest* request);

// The process-wide slot. A null result never happens; the slot holds a bootstrap
// layer until the first request.
[[nodiscard]] StackLayer** GetFileStack();
// *out = the global top with one reference (null when the slot is empty). *out is
// overwritten: pass an empty holder and ReleaseLayer it afterwards.
StackLayer** AcquireFileStack(StackLayer** out);
// The same, but the layer beneath the streaming layer when one is in the stack.
StackLayer** AcquireStackBelowStreaming(StackLayer** out);

// Drops one reference; at zero the layer's next is released and the layer freed.
int ReleaseLayer(StackLayer* layer);
// *holder = layer, adjusting both counts.
void AssignLayer(StackLayer** holder, StackLayer* layer);
// A new layer from the table (count 1, next null); null when memory runs out.
[[nodiscard]] StackLayer* MakeLayer(const StackHandlerTable* table);
// Puts a new layer made from the table on top of *holder; false when memory runs out.
bool PushLayer(StackLayer** holder, const StackHandlerTable* table);
// The first layer from the top made from the table, with a reference; or null.
[[nodiscard]] StackLayer* FindLayer(StackLayer** holder, const StackHandlerTable* table);
[[nodiscard]] StackLayer* FindLayer(const StackHandlerTable* table); // on the global stack
// When the top layer was made from the table: *holder becomes its next; true.
bool PopLayer(StackLayer** holder, const StackHandlerTable* table);
// Swaps *holder and the global stack; a null *holder installs a fresh bootstrap layer.
void ExchangeFileStack(StackLayer** holder);
// A new stack with one fresh layer per layer of *source, each made from its table.
bool CloneStack(StackLayer** source, StackLayer** out);
// In every layer of the global stack, handlers equal to oldTable's become newTable's,
// and layers made from oldTable are marked as made from newTable.
void ReplaceLayerTable(const StackHandlerTable* oldTable, const StackHandlerTable* newTable);

// The handler of every FileStack_Bootstrap entry: installs POSIX over default in the
// global slot and dispatches the request on it.
bool InstallPosixLayer(StackLayer** holder, StackRequest* request);

// The shutdown of "Halvorne::File": one Shutdown request down the global stack, then
// the slot is emptied and the stack released. A later use starts from a bootstrap layer.
void ShutdownFileStack();

// The bottom layer's lock-on-open switch (process-wide, off at start). While it is on,
// every Open of every thread whose mode has OPEN_WRITE but not OPEN_READ_ALT takes the
// lock as OPEN_LOCK does. The previous value. OPEN_LOCK is the per-open form.
bool SetLockOnOpen(bool on);
[[nodiscard]] bool IsLockOnOpen();

// The rate-limiting layer's state (process-wide).
void ThrottleData(u64 bytes, u64 elapsedNanoseconds);
void SetThrottleRate(u64 bytesPerSecond); // 0 is taken as 1
[[nodiscard]] u64 GetThrottleRate();
void SetThrottlePreDelay(u32 milliseconds);
void ResetThrottleDebt();
[[nodiscard]] i64 GetThrottleDebt();
} // namespace Halvorne::File
