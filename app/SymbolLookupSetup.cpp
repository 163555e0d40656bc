/*
 * Passes the address of System_StackCrawl::LookupSymbol to System_Vorna::Hooks in a single call.
 */
#include "app/SymbolLookupSetup.h"

#include "archive/handles/ArchiveDeletionLog.h"
#include "diagnostics/stackcrawl/StackCrawl.h"

namespace App
{
void InstallSymbolLookup()
{
    System_Vorna::Hooks::SetSymbolLookup(&System_StackCrawl::LookupSymbol);
}
} // namespace App
