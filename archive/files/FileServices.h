#pragma once
// What the file area plugs into the lower areas' hooks: the "(listfile)" and
// "(attributes)" readers and the name list check of table loading, and the reload
// step of a cache-file repair. Hooks already set are left as they are.

namespace System_Vorna
{
void InstallFileServices();
} // namespace System_Vorna
