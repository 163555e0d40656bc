#pragma once
// The archive library's module in the core's module registry ("Halvorne::Vorna"),
// registered by the core's start-up sequence.

namespace System_Vorna
{
constexpr const char* kModuleName = "Halvorne::Vorna";
constexpr const char* kStackManagerModuleName = "System_Vorna::IOStackManager";

namespace Detail
{
// Referred to by the globals so that the module's start-up step is always linked.
void KeepModuleRegistration();
} // namespace Detail
} // namespace System_Vorna

// Sets *name to "Halvorne::Vorna", takes a use of that module, installs the library's
// shutdown callback and records what the module uses. Gives 1.
int RegisterVornaModule(const char** name);
