#pragma once
// Installs what the creation area carries: the restore of a write-cache backup at
// open. Called once by the library's services install.

namespace System_Vorna
{
void InstallCreationServices();
} // namespace System_Vorna
