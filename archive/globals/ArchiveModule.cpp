// RegisterVornaModule and its start-up step.
#include "archive/globals/ArchiveModule.h"

#include "archive/globals/ArchiveGlobals.h"
#include "core/base/ModuleRegistry.h"
#include "core/base/StartupSteps.h"

namespace
{
namespace Using = Halvorne::Using;

constinit bool g_registered = false;

// Runs as the registry's shutdown callback for the module; StopModule does not call it, but just
// gives its use back.
void ShutdownVorna()
{
    System_Vorna::ShutdownArchiveGlobals();
}

void StartModule()
{
    const char* name = nullptr;
    (void)RegisterVornaModule(&name);
}

void StopModule()
{
    // Without a registration there is no use to give back; clearing the flag first keeps a second
    // call from releasing again.
    if (g_registered)
    {
        g_registered = false;
        Using::Global().ReleaseUse(System_Vorna::kModuleName);
    }
}

HALVORNE_STARTUP_STEP(s_moduleStep, Halvorne::Startup::STEP_ARCHIVE_MODULE, StartModule, StopModule);
} // namespace

namespace System_Vorna::Detail
{
// The empty body is enough: the reference from GetArchiveGlobals pulls this object file, and
// s_moduleStep with it, out of a static library.
void KeepModuleRegistration() {}
} // namespace System_Vorna::Detail

int RegisterVornaModule(const char** name)
{
    if (name != nullptr)
    {
        *name = System_Vorna::kModuleName;
    }
    Using::Global().TakeUse(System_Vorna::kModuleName);
    Using::SetShutdownFunction(System_Vorna::kModuleName, ShutdownVorna);
    for (const char* used : {"Halvorne::Memory", "Halvorne::File", "Halvorne::ThreadLocalStorage",
                             System_Vorna::kStackManagerModuleName})
    {
        Using::AddDependency(System_Vorna::kModuleName, used);
    }
    // This pair does not involve the archive module: it records that thread-local storage itself
    // uses memory.
    Using::AddDependency("Halvorne::ThreadLocalStorage", "Halvorne::Memory");
    g_registered = true;
    return 1;
}
