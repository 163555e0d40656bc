// The file module's places in the core's static initialisation: a use of
// "Halvorne::File", and the registrations of "Halvorne::Inode" (the interned path
// table) and "Halvorne::File" (the file stack, shut down by ShutdownFileStack). At
// exit the uses are given back and the module registry shuts the file stack down
// before the modules it uses.
#include "core/base/StartupSteps.h"
#include "core/file/FileStack.h"
#include "core/file/FileStackGlobal.h"
#include "core/file/InodeTable.h"
#include "core/base/ModuleRegistry.h"

#include <new>

namespace Halvorne::File
{
namespace
{
// A module use built by a step and given back by its stop, in constant-initialised
// storage (a step runs before ordinary static objects).
class StepUse
{
public:
    constexpr StepUse() = default;
    StepUse(const StepUse&) = delete;
    StepUse& operator=(const StepUse&) = delete;

    template <typename Make>
    void Start(Make make)
    {
        Stop();
        m_use = ::new (m_storage) Using::ModuleUse(make());
    }

    void Stop()
    {
        if (m_use)
        {
            m_use->~ModuleUse();
            m_use = nullptr;
        }
    }

private:
    alignas(Using::ModuleUse) unsigned char m_storage[sizeof(Using::ModuleUse)] = {};
    Using::ModuleUse* m_use = nullptr;
};

constinit StepUse g_fileUse;
constinit StepUse g_inodeRegistration;
constinit StepUse g_fileRegistration;

void StartFileUse()
{
    g_fileUse.Start([] { return Using::ModuleUse("Halvorne::File"); });
}

void StopFileUse()
{
    g_fileUse.Stop();
}

void StartFileStack()
{
    g_inodeRegistration.Start(
        [] { return Using::ModuleUse("Halvorne::Inode", Inode::Shutdown, {"Halvorne::Memory"}); });
    g_fileRegistration.Start([] { return Using::RegisterCoreModule("Halvorne::File", ShutdownFileStack); });
    Using::AddDependency("Halvorne::File", "Halvorne::Inode");
}

void StopFileStack()
{
    g_fileRegistration.Stop();
    g_inodeRegistration.Stop();
}

HALVORNE_STARTUP_STEP(s_fileUseStep, Startup::STEP_FILE_USE, StartFileUse, StopFileUse);
HALVORNE_STARTUP_STEP(s_fileStackStep, Startup::STEP_FILE_STACK, StartFileStack, StopFileStack);
} // namespace

void Detail::KeepModuleRegistration() {}
} // namespace Halvorne::File
