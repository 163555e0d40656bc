#pragma once
// The core error reporter's plain launcher: a child of this process runs a program with
// one argument. In an elevated run the child runs it as the invoking user, never as
// root (UserLaunch.h).

#include "diagnostics/report/UserLaunch.h"

namespace Halvorne::Debug
{
// Starts program (an absolute path) with argument (none when null) as user says (the
// caller has resolved it). Whether the program was started: a child that could not run
// it (or could not drop to the invoking user) counts as a failure, not as a started
// launch. A started child is handed to the process reaper.
bool ForkLaunch(const Crash::LaunchUser& user, const char* program, const char* argument);
} // namespace Halvorne::Debug
