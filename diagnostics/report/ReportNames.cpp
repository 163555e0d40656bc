// The name tables of the report.
#include "diagnostics/report/CrashReportInfo.h"

namespace Halvorne::Crash
{
// Maps indices 0 to 3 to fixed report texts and gives "None" for the rest, so the result is never
// null.
const char* PlatformName(int index)
{
    static const char* const names[] = {"All", "All PC", "All Mac", "All Linux"};
    return index >= 0 && index < 4 ? names[index] : "None";
}

const char* PriorityName(int index)
{
    static const char* const names[] = {"1 - Critical", "2 - High", "3 - Medium", "4 - Low"};
    return index >= 0 && index < 4 ? names[index] : "None";
}
} // namespace Halvorne::Crash
