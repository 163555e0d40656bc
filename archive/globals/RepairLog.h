#pragma once
// The repair log, "Logs/repair-on-demand.log" (numbered log 0), where every detected
// damage and repair attempt is written.

namespace System_Vorna
{
constexpr const char* kRepairLogName = "Logs/repair-on-demand.log";

void RepairLogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
} // namespace System_Vorna
