// The program's start-up hand-over of the stack crawl's symbol lookup to the archive
// library, whose deletion log names frames through it.
#include "app/SymbolLookupSetup.h"
#include "archive/handles/ArchiveDeletionLog.h"
#include "diagnostics/stackcrawl/StackCrawl.h"

#include <gtest/gtest.h>

// Internal linkage: only the image's own symbol table names it.
__attribute__((noinline)) static int StaticSample(int value)
{
    asm volatile("" ::: "memory");
    return value * 3 + 1;
}

namespace
{
TEST(SymbolLookupSetup, StartUpHandsTheStackCrawlToTheArchiveLibrary)
{
    ASSERT_EQ(System_Vorna::Hooks::GetSymbolLookup(), nullptr) << "nothing installs it before start-up";
    App::InstallSymbolLookup();
    const System_Vorna::Hooks::SymbolLookup lookup = System_Vorna::Hooks::GetSymbolLookup();
    ASSERT_EQ(lookup, &System_StackCrawl::LookupSymbol);

    char name[1024];
    Halvorne::u32 offset = 0;
    lookup(reinterpret_cast<Halvorne::word>(&StaticSample) + 4, name, sizeof name, &offset, nullptr, 0,
           nullptr);
    EXPECT_STREQ(name, "StaticSample(int)");
    EXPECT_EQ(offset, 4u);
    EXPECT_EQ(StaticSample(2), 7);
}
} // namespace
