/*
 * Formats printf-style repair messages and hands them, as a va_list, to numbered log 0 under the
 * repair log's name.
 */
#include "archive/globals/RepairLog.h"

#include "core/log/NumberedLog.h"

#include <cstdarg>

namespace System_Vorna
{
void RepairLogPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Halvorne::Log::VPrintfToFile(0, kRepairLogName, format, args);
    va_end(args);
}
} // namespace System_Vorna
