#pragma once
// Internal to the URL downloads: how their threads are started.

namespace Halvorne::URL::Detail
{
// Starts a detached, named thread running entry(argument); false when it cannot start.
[[nodiscard]] bool StartNamedThread(int (*entry)(void*), void* argument, const char* name);
} // namespace Halvorne::URL::Detail
