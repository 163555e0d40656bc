// The program's entry: hands control to the application at once. The file-creation mask
// is left as the user set it: files and folders get the modes the system asks for,
// never more open than the user allows.
#include "app/ApplicationDelegate.h"

#include "platform/UserEnvironment.h"

namespace
{
// A run that is root for another user sets that user's environment aside before
// anything reads it: from the executable's pre-initialisation, which comes before the
// constructors of every library (GnuTLS reads its priority file there) and of the
// program's own static objects.
void SetUserEnvironmentAsideFirst(int argc, char** argv, char** envp)
{
    (void)Halvorne::Platform::SetUserEnvironmentAside(argc, argv, envp);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*g_firstOfAll)(int, char**, char**) =
    SetUserEnvironmentAsideFirst;
} // namespace

int main(int argc, char** argv)
{
    return App::RunApplication(argc, argv);
}
