#pragma once
// The archive library's deletion log names the deleting thread's frames through the
// stack crawl's symbol lookup, which sits above that library: the program hands it
// over before anything opens an archive.

namespace App
{
// Installs System_StackCrawl::LookupSymbol as the archive library's symbol lookup.
void InstallSymbolLookup();
} // namespace App
