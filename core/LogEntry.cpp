/*
 * Fills a default-built log entry with the constructing thread's id text.
 */
#include "core/LogEntry.h"

#include "core/LogThreadState.h"

namespace wynd::log
{
Entry::Entry() : thread(GetThreadIdText()) {}
} // namespace wynd::log
