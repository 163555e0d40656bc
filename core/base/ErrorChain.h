#pragma once
// Per-thread error state of the core library: the last-error code, the errno of the
// last failed system call, and a chain of the thread's most recent error records.
//
// Failing core functions return false (or a small integer), set the last error and
// push a record; they never throw. Callers test the result first and then read
// GetLastError. A caller that decides on the chain's contents notes its depth
// (ChainDepth) before the call and looks only at records pushed since.

#include "core/base/Types.h"

#include <vector>

namespace Halvorne::Debug
{
struct ErrorRecord
{
    ErrorRecord* next; // next older record, null at the oldest
    i64 depth;         // 0 for the first record of a chain, counting upward (never wraps)
    char* text;        // cumulative report, newest line first (owned, malloc)
    char* message;     // the message as pushed (owned, malloc)
    int code;
    int facility;
};

struct ThreadErrorState
{
    int lastError = 0;
    word auxValue = 0; // errno of the thread's last failed system call
    ErrorRecord* chain = nullptr;
};

// Facilities, the third argument of PushError.
enum Facility : int
{
    FACILITY_FILE = 1,
    FACILITY_STORAGE_LOCK = 2,
    FACILITY_ARCHIVE = 4,
    FACILITY_STREAMING = 20,
    FACILITY_STREAMING_TRANSPORT = 21,
    FACILITY_PARTIAL_FILE = 22,
};

constexpr int kMaxChainRecords = 16;
constexpr u32 kMaxReportText = 4096; // bytes, terminator included

using ErrorCallback = void (*)(ErrorRecord* record, void* context);
using ErrorList = std::vector<ErrorRecord*>;

void PushError(int code, const char* message, int facility);
[[nodiscard]] int GetLastError();
void SetLastError(int code);
[[nodiscard]] ThreadErrorState* GetThreadErrorState();
ErrorRecord* SetErrorChain(ErrorRecord* chain);
void SetAuxValue(word value);
[[nodiscard]] word GetAuxValue();
ErrorRecord* PrependErrorRecord(ErrorRecord* chain, int code, const char* message, int facility);
void SetErrorRecording(bool on);
void FreeErrorChain(ErrorRecord* chain);

bool FindErrors(ErrorRecord* chain, int facility, int code, ErrorCallback callback, void* context);
bool CollectErrors(ErrorRecord* chain, int facility, int code, ErrorList& list);
bool FindFacilityErrors(ErrorRecord* chain, int facility, ErrorCallback callback, void* context);
bool CollectFacilityErrors(ErrorRecord* chain, int facility, ErrorList& list);
bool FindCodeErrors(ErrorRecord* chain, int code, ErrorCallback callback, void* context);
bool CollectCodeErrors(ErrorRecord* chain, int code, ErrorList& list);
[[nodiscard]] bool HasErrorCode(ErrorRecord* chain, int code);

// Depth marker for "records pushed since": -1 for an empty chain, else the newest depth.
[[nodiscard]] i64 ChainDepth();
// The records of the calling thread pushed after the marker, newest first.
[[nodiscard]] ErrorList ErrorsSince(i64 depthMarker);
} // namespace Halvorne::Debug
