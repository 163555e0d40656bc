#pragma once
// The core error reporter's plain launcher: a child of this process runs a program with
// one argument. In an elevated run the child runs it as the invoking user, never as
// root (UserLaunch.h).

namespace Halvorne::Debug
{
// Starts program (an absolute path) with argument (none when null). Whether the program
// was started: a child that could not run it (or could not drop to the invoking user)
// counts as a failure, not as a started launch.
bool ForkLaunch(const char* program, const char* argument);
} // namespace Halvorne::Debug
