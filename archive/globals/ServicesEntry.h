#pragma once
// The entry points that open archives and files (the open and files areas) call this
// first. It is defined at the top of the library (services/ArchiveServices.cpp), which
// plugs the higher parts into the lower ones' hooks; declaring it here keeps every
// include pointing downwards.

namespace System_Vorna
{
void InstallArchiveServices();
} // namespace System_Vorna
