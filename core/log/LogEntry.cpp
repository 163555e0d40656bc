/*
 * Takes the thread id text from whichever thread runs the constructor.
 */
#include "core/log/LogEntry.h"

#include "core/log/LogThreadState.h"

namespace wynd::log
{
Entry::Entry() : thread(GetThreadIdText()) {}
} // namespace wynd::log
