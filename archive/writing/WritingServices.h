#pragma once
// Installs what the writing area carries: the aligned-unit and chunked-write layer
// descriptors. Called once by the library's services install.

namespace System_Vorna
{
void InstallWritingServices();
} // namespace System_Vorna
