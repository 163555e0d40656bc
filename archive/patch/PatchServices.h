#pragma once
// Installs what the patch area carries into the rest of the library: the delta and
// metadata layers of the IO stack, the base lookup of the verification report's patch
// chain, and (by linking this file) the start-up step of the empty patch stream. Called
// once from the library's services install.

namespace System_Vorna
{
void InstallPatchServices();
} // namespace System_Vorna
