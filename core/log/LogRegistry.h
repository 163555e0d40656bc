#pragma once
// The sink registry and the start and end of logging.
//
// The registry lives as long as the process: its lock is statically initialised and
// never destroyed, so a thread that logs while another shuts logging down, or during
// static destruction at exit, only ever meets a valid lock and a valid (possibly empty)
// sink list. Sinks are added, called, detached and deleted under that lock; a line
// logged after Shutdown reaches no sink, until a sink is added again.

#include "core/log/LogEntry.h"
#include "core/log/LogSink.h"

namespace wynd::log
{
struct Registry;

// The process's registry (it always exists).
[[nodiscard]] Registry* GetRegistry();

// Calls the sink's Attach, then adds it unless it is listed already. The registry owns
// it from then on. Null is ignored. A sink that takes earlier lines first gets those the
// listed sinks kept for it (Sink::HandOver).
void AddSink(Sink* sink);
// Detaches and unlists a sink without deleting it; the order of the others may change.
void RemoveSink(Sink* sink);
// Hands the entry to every sink in the order they were added, under the registry lock.
void Dispatch(Registry* registry, const Entry& entry);

// Sets the logging-enabled flag: from then on messages carry the thread state.
void Enable();
[[nodiscard]] bool IsEnabled();
// When logging is enabled: clears the flag, then detaches and deletes every sink.
// Otherwise nothing.
void DestroyRegistry();
// DestroyRegistry, then resets the calling thread's state and texts.
void Shutdown();
} // namespace wynd::log
