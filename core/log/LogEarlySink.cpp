/*
 * Buffers log entries until HandOver replays them into a later sink. Write echoes the serious ones
 * at once and keeps or counts each; after the handover it ignores whatever comes.
 */
#include "core/log/LogEarlySink.h"

#include "core/log/LogLine.h"
#include "core/log/LogRegistry.h"
#include "core/log/LogSource.h"

#include <cstdio>
#include <new>
#include <string>

namespace wynd::log
{
void EarlySink::Write(const Entry& entry)
{
    if (m_handedOver)
    {
        return;
    }
    if (entry.level >= LEVEL_WARNING)
    {
        std::string line;
        try
        {
            AppendEntryText(line, entry);
        }
        catch (const std::bad_alloc&)
        {
            // Without memory for the full line, the bare message is tried.
            line = entry.message;
        }
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    try
    {
        if (m_kept.size() < kMaxEarlyLines)
        {
            m_kept.push_back(entry);
            return;
        }
    }
    catch (const std::bad_alloc&)
    {
    }
    // Reached when the buffer is full or copying the entry ran out of memory.
    ++m_dropped;
}

void EarlySink::HandOver(Sink& later)
{
    if (m_handedOver)
    {
        return;
    }
    // Set before the replay, so an entry logged meanwhile cannot grow m_kept under the loop.
    m_handedOver = true;
    for (const Entry& entry : m_kept)
    {
        later.Write(entry);
    }
    if (m_dropped > 0)
    {
        Entry note;
        note.source = "Log";
        note.level = LEVEL_WARNING;
        note.message = std::to_string(m_dropped) + " lines logged before the log file opened were not kept";
        if (!m_kept.empty())
        {
            // Borrows the last kept time so the note does not break the order.
            note.timestamp = m_kept.back().timestamp;
        }
        later.Write(note);
    }
    m_kept.clear();
    m_kept.shrink_to_fit();
}

void AddEarlySink()
{
    try
    {
        AddSink(new EarlySink);
    }
    catch (const std::bad_alloc&)
    {
        // Start-up lines then go nowhere, as they did before.
    }
}
} // namespace wynd::log
