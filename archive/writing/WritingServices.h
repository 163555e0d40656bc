#pragma once
// Installs what the writing area carries: the aligned-unit and chunked-write layer
// descriptors, the writing handlers, the start of a modification that a rewrite in
// place needs, and the deleter of damaged cache files that repair uses. Called once by
// the library's services install.

namespace System_Vorna
{
void InstallWritingServices();
} // namespace System_Vorna
