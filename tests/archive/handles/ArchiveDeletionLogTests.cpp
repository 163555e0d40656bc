// The deletion log's frames: named through the symbol lookup the program hands over
// (the stack crawl, which reads the images' own symbol tables and so names functions
// the dynamic symbol table does not hold), bare addresses without one.
#include "archive/handles/ArchiveDeletionLog.h"
#include "diagnostics/stackcrawl/StackCrawl.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace ArchiveTest;

// Internal linkage: no exported symbol names it.
__attribute__((noinline)) static bool CloseFromStaticFunction(ArchiveHandle handle)
{
    const bool closed = SFileCloseArchive(handle);
    asm volatile("" ::: "memory"); // the close is not a tail call: this frame stays
    return closed;
}

namespace
{
const char* const kStaticName = "CloseFromStaticFunction(unsigned long)";

class ArchiveDeletionLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestSupport::WriteFile(m_dir / "a.vnq",
                               AsString(BuildArchive({{"x\\file", "data"}}, Options{}).bytes));
        ASSERT_TRUE(SFileSetArchiveLogFile((m_dir / "archive.log").c_str()));
    }

    void TearDown() override
    {
        EXPECT_TRUE(SFileSetArchiveLogFile(nullptr));
        System_Vorna::Hooks::SetSymbolLookup(nullptr);
    }

    // Opens the archive and deletes it from CloseFromStaticFunction; the frame lines of
    // the entry written.
    std::vector<std::string> DeleteAndReadFrames()
    {
        std::filesystem::remove(m_dir / "archive.log");
        ArchiveHandle h = 0;
        EXPECT_TRUE(SFileOpenArchive((m_dir / "a.vnq").c_str(), 0, 0, &h));
        EXPECT_TRUE(CloseFromStaticFunction(h));
        std::istringstream log(TestSupport::ReadFile(m_dir / "archive.log"));
        std::string line;
        std::getline(log, line);
        EXPECT_EQ(line, "Deleting archive '" + (m_dir / "a.vnq") + "'");
        std::vector<std::string> frames;
        bool ended = false;
        while (std::getline(log, line))
        {
            if (line == "--------------------------")
            {
                ended = true;
                break;
            }
            frames.push_back(line);
        }
        EXPECT_TRUE(ended) << "no closing line of dashes";
        EXPECT_FALSE(std::getline(log, line)) << "one entry only: " << line;
        EXPECT_GE(frames.size(), 1u);
        EXPECT_LE(frames.size(), 16u);
        return frames;
    }

    TestSupport::TempDir m_dir;
};

bool Holds(const std::vector<std::string>& lines, const std::string& wanted)
{
    for (const std::string& line : lines)
    {
        if (line == wanted)
        {
            return true;
        }
    }
    return false;
}

TEST_F(ArchiveDeletionLogTest, TheInstalledLookupNamesAFunctionTheDynamicLoaderCannot)
{
    // What the loader alone would give for the deleting function: not its name.
    Dl_info info{};
    const void* address = reinterpret_cast<const void*>(&CloseFromStaticFunction);
    const bool exported = dladdr(address, &info) != 0 && info.dli_sname != nullptr &&
                          std::string(info.dli_sname).find("CloseFromStaticFunction") != std::string::npos;
    ASSERT_FALSE(exported) << info.dli_sname;

    // As the program installs it at start-up.
    System_Vorna::Hooks::SetSymbolLookup(&System_StackCrawl::LookupSymbol);
    const std::vector<std::string> frames = DeleteAndReadFrames();
    EXPECT_TRUE(Holds(frames, kStaticName)) << ::testing::PrintToString(frames);
    // Names only, without their offsets.
    for (const std::string& line : frames)
    {
        EXPECT_FALSE(line.empty());
        EXPECT_EQ(line.find(" + "), std::string::npos) << line;
    }
}

// A lookup that knows no name, as for an image without symbols.
void KnowsNothing(Halvorne::word, char* name, Halvorne::u32, Halvorne::u32*, char*, Halvorne::u32,
                  Halvorne::u32*)
{
    name[0] = '\0';
}

TEST_F(ArchiveDeletionLogTest, WithoutANameEveryFrameIsItsAddress)
{
    const std::regex address("0x[0-9a-f]+");
    for (const System_Vorna::Hooks::SymbolLookup lookup :
         {System_Vorna::Hooks::SymbolLookup{nullptr}, &KnowsNothing})
    {
        SCOPED_TRACE(lookup == nullptr ? "no lookup installed" : "a lookup that names nothing");
        System_Vorna::Hooks::SetSymbolLookup(lookup);
        const std::vector<std::string> frames = DeleteAndReadFrames();
        for (const std::string& line : frames)
        {
            EXPECT_TRUE(std::regex_match(line, address)) << line;
        }
    }
}
} // namespace
