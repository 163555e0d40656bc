// The static error record.
#include "diagnostics/coreerror/ErrorRecord.h"

#include <atomic>
#include <cstring>

namespace Halvorne::Debug
{
namespace
{
ErrorRecord g_record;
ErrorInfo g_info;
std::atomic<bool> g_taken{false};
} // namespace

ErrorRecord* AcquireErrorRecord(u32 type)
{
    bool free = false;
    // Only the caller that turns false into true gets the record; others get null at once instead
    // of waiting.
    if (!g_taken.compare_exchange_strong(free, true, std::memory_order_acq_rel))
    {
        return nullptr;
    }
    // Clears what the previous holder left. Beyond the code and the info pointer, the record's
    // fields start as zero or null for the caller to fill.
    std::memset(&g_info, 0, sizeof g_info);
    g_record = ErrorRecord{};
    g_record.code = type;
    g_record.info = &g_info;
    return &g_record;
}

void ReleaseErrorRecord(ErrorRecord* record)
{
    // Null or a foreign pointer is ignored, so a failed acquisition cannot free another holder's
    // record.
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

} // namespace Halvorne::Debug
