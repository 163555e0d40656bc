#pragma once
// The lines logged before the run's log file opens. Without a sink they would be lost:
// the program registers this one first. It writes each warning, error and fatal line to
// standard error as it comes, so a bad option or a broken resource met at start-up is
// never dropped without a word, and keeps every line (up to kMaxEarlyLines; the rest are
// counted) until a sink that takes earlier lines is added (an open log file): that sink
// gets them first, in order, and from then on this one writes nothing.

#include "core/log/LogSink.h"

#include <cstddef>
#include <vector>

namespace wynd::log
{
constexpr std::size_t kMaxEarlyLines = 2000;

class EarlySink final : public Sink
{
public:
    void Write(const Entry& entry) override;
    void HandOver(Sink& later) override;

private:
    std::vector<Entry> m_kept;
    std::size_t m_dropped = 0;
    bool m_handedOver = false;
};

// Registers an EarlySink (the registry owns it).
void AddEarlySink();
} // namespace wynd::log
