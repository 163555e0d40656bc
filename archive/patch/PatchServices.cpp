// InstallPatchServices.
#include "archive/patch/PatchServices.h"

#include "archive/patch/PatchStream.h"

namespace System_Vorna
{
void InstallPatchServices()
{
    // Keeps the empty patch stream (and its start-up step) in every program that
    // opens archives.
    (void)Halvorne::Patch::GetNullStream();
}
} // namespace System_Vorna
