/*
 * Checks that a registry runs a module's shutdown function once the last use of that module is
 * gone, and never before its users are done. Tests create ModuleUse objects that name a module,
 * its shutdown function and the modules it depends on, then release them in a chosen order.
 * Functions made by Instrumented append to g_shutdowns, and the tests compare that list with the
 * expected order. Every fixture test has a registry of its own, while g_shutdowns and g_names are
 * shared, so SetUp empties the list. The exit test works in a child process and reads the order
 * from its stderr.
 */
#include "core/base/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Halvorne::Using;

namespace
{
// Shutdown functions carry no context, so each instrumented module gets its own.
std::vector<std::string> g_shutdowns;
// Holds pointers, not copies: a name has to live until its module has shut down. The index is the
// template argument of Instrumented, so it must stay below 16.
const char* g_names[16];

template <int N>
void Record()
{
    g_shutdowns.emplace_back(g_names[N]);
}

// Gives a plain function pointer that still knows its module, because Record<N> is a separate
// function for each N. Using one N for two modules in a test would log both under the later name.
template <int N>
ShutdownFunction Instrumented(const char* name)
{
    g_names[N] = name;
    return Record<N>;
}

// Returns -1 for a module that has not shut down. That is less than any real position, so an order
// check must first make sure the user's position is not negative.
int Position(const std::string& name)
{
    for (std::size_t i = 0; i < g_shutdowns.size(); ++i)
    {
        if (g_shutdowns[i] == name)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The uses made in test bodies are gone before the fixture destroys the registry they report to.
class ModuleRegistry : public ::testing::Test
{
protected:
    void SetUp() override { g_shutdowns.clear(); }
    Registry m_registry;
};

// Two different names whose hashes are equal, found by a birthday search.
std::pair<std::string, std::string> CollidingNames()
{
    std::unordered_map<Halvorne::u32, std::string> seen;
    for (int i = 0;; ++i)
    {
        std::string name = "module" + std::to_string(i);
        // emplace leaves an existing entry alone, so on a clash "it" still holds the earlier name.
        // With 32-bit hashes a pair usually turns up within some hundred thousand names.
        auto [it, inserted] = seen.emplace(HashName(name.c_str()), name);
        if (!inserted)
        {
            return {it->second, name};
        }
    }
}
} // namespace

TEST(ModuleRegistryHash, FollowsTheFnvStepFromThePrime)
{
    // Empty name: the start value itself.
    EXPECT_EQ(HashName(""), 0x01000193u);
    EXPECT_EQ(HashName(nullptr), 0x01000193u);
    // One step xors the byte in and then multiplies, modulo 2^32. Since the start value is the
    // prime and not the usual FNV offset basis, results differ from a stock FNV-1a.
    EXPECT_EQ(HashName("a"), (0x01000193u ^ 'a') * 0x01000193u);
    EXPECT_NE(HashName("Halvorne::File"), HashName("Halvorne::Memory"));
}

TEST_F(ModuleRegistry, ReleasingTheOnlyUseRunsShutdownOnce)
{
    {
        ModuleUse use("A", Instrumented<0>("A"), {}, m_registry);
        EXPECT_TRUE(g_shutdowns.empty());
        // The use is released by hand and then destroyed at the end of the block; shutdown still
        // runs once.
        use.Release();
        EXPECT_EQ(g_shutdowns, std::vector<std::string>{"A"});
    }
    // Taking a use again and giving it back does not restart the module.
    ModuleUse again("A", m_registry);
    again.Release();
    EXPECT_EQ(g_shutdowns.size(), 1u);
}

TEST_F(ModuleRegistry, EmptyShutdownStillReleasesWhatItUses)
{
    ModuleUse used("Used", Instrumented<0>("Used"), {}, m_registry);
    {
        // A null function still makes User a module that holds Used. Its end at the close of the
        // block is what lets Used go.
        ModuleUse user("User", nullptr, {"Used"}, m_registry);
        used.Release();
        EXPECT_TRUE(g_shutdowns.empty()) << "Used is still used by User";
    }
    EXPECT_EQ(g_shutdowns, std::vector<std::string>{"Used"});
}

TEST_F(ModuleRegistry, SameDependencyTwiceCountsOnce)
{
    m_registry.AddDependency("U", "D");
    m_registry.AddDependency("U", "D");
    Module* user = m_registry.FindOrAddModule("U");
    Module* used = m_registry.FindOrAddModule("D");
    EXPECT_EQ(user->dependencyCount, 1);
    EXPECT_EQ(used->useCount, 1);
    EXPECT_EQ(m_registry.LinkCount(), 1);
    ASSERT_NE(user->dependencies, nullptr);
    // Links name the used module by id, not by pointer.
    EXPECT_EQ(user->dependencies->module, used->id);
    EXPECT_EQ(user->dependencies->next, nullptr);
}

TEST_F(ModuleRegistry, UsedModuleWaitsForEveryUser)
{
    ModuleUse base("Base", Instrumented<0>("Base"), {}, m_registry);
    ModuleUse middle("Middle", Instrumented<1>("Middle"), {"Base"}, m_registry);
    // Top names Base although Middle already leads to it, so Base has two users and must wait for
    // both.
    ModuleUse top("Top", Instrumented<2>("Top"), {"Middle", "Base"}, m_registry);

    base.Release();
    middle.Release();
    EXPECT_TRUE(g_shutdowns.empty()) << "every static use is back, but Top still uses both";
    // Top was the last user of Middle, so Middle follows it, and with both gone Base has no user
    // left.
    top.Release();
    EXPECT_EQ(g_shutdowns, (std::vector<std::string>{"Top", "Middle", "Base"}));
}

TEST_F(ModuleRegistry, EqualHashesShareOneRecord)
{
    const auto [first, second] = CollidingNames();
    ASSERT_NE(first, second);
    // Records are found by hash alone, so the second name lands in the first one's record and the
    // name stored first stays.
    Module* a = m_registry.FindOrAddModule(first.c_str());
    Module* b = m_registry.FindOrAddModule(second.c_str());
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a->name, first.c_str());
    EXPECT_EQ(m_registry.ModuleCount(), 1);
}

TEST_F(ModuleRegistry, NamesSharingAHomeSlotProbeOnward)
{
    // Find three names with the same home slot but different hashes.
    std::vector<std::string> names;
    const Halvorne::u32 home = HashName("m0") % Registry::kSlots;
    for (int i = 0; names.size() < 3; ++i)
    {
        std::string name = "m" + std::to_string(i);
        if (HashName(name.c_str()) % Registry::kSlots == home)
        {
            names.push_back(name);
        }
    }
    ModuleUse a(names[0].c_str(), Instrumented<0>(names[0].c_str()), {}, m_registry);
    ModuleUse b(names[1].c_str(), Instrumented<1>(names[1].c_str()), {}, m_registry);
    ModuleUse c(names[2].c_str(), Instrumented<2>(names[2].c_str()), {}, m_registry);
    EXPECT_EQ(m_registry.ModuleCount(), 3);

    Halvorne::u16 ids[3];
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(m_registry.FindModuleId(names[i].c_str(), ids[i]));
        EXPECT_EQ(ids[i], i) << "ids follow first mention";
    }
    Halvorne::u16 unused;
    EXPECT_FALSE(m_registry.FindModuleId("never mentioned", unused));

    // The three sit in the home slot and the ones after it (wrapping from 63 to 0).
    std::vector<std::string> slotOrder;
    int position = 0;
    Halvorne::u16 id;
    while (m_registry.NextModule(position, id))
    {
        slotOrder.emplace_back(m_registry.GetModule(id)->name);
    }
    EXPECT_EQ(slotOrder.size(), 3u);
    EXPECT_FALSE(m_registry.NextModule(position, id)) << "the walk ends after slot 63";
    // Probing fills home, home + 1 and home + 2. Up to slot 61 that run is straight and the walk
    // meets the names in order; from 62 on it wraps, and a later name comes first.
    if (home <= Registry::kSlots - 3)
    {
        EXPECT_EQ(slotOrder, names);
    }

    // Held together by one user, all three become due in the same scan: slot order.
    ModuleUse holder("Holder", nullptr, {names[2].c_str(), names[0].c_str(), names[1].c_str()}, m_registry);
    a.Release();
    b.Release();
    c.Release();
    EXPECT_TRUE(g_shutdowns.empty());
    holder.Release();
    EXPECT_EQ(g_shutdowns, slotOrder);
}

TEST_F(ModuleRegistry, SystemModulesShutDownInDependencyOrder)
{
    // The core's registrations in start-up order; uses are given back in reverse.
    struct Registration
    {
        const char* name;
        ShutdownFunction shutdown;
        std::initializer_list<const char*> uses;
    };
    // Held by pointer so that the loop below can destroy them one by one, last made first, and
    // look at the list in between.
    std::vector<ModuleUse*> uses;
    auto reg = [&](const char* name, ShutdownFunction fn, std::initializer_list<const char*> deps) {
        uses.push_back(new ModuleUse(name, fn, deps, m_registry));
    };
    reg("Halvorne::Vorna", Instrumented<0>("Halvorne::Vorna"),
        {"Halvorne::Memory", "Halvorne::File", "Halvorne::ThreadLocalStorage", "System_Vorna::IOStackManager"});
    // ThreadLocalStorage has no shutdown function yet. The link counts already, and naming Memory
    // again at its registration adds no second one.
    m_registry.AddDependency("Halvorne::ThreadLocalStorage", "Halvorne::Memory");
    reg("Halvorne::Memory", Instrumented<1>("Halvorne::Memory"), {});
    reg("Halvorne::Thread", Instrumented<2>("Halvorne::Thread"), {"Halvorne::Memory"});
    reg("Halvorne::ThreadLocalStorage", Instrumented<3>("Halvorne::ThreadLocalStorage"),
        {"Halvorne::Thread", "Halvorne::Memory"});
    reg("Halvorne::Inode", Instrumented<4>("Halvorne::Inode"), {"Halvorne::Memory"});
    // File gets three uses and only the third brings its shutdown function, so it can go only
    // after all three are deleted.
    uses.push_back(new ModuleUse("Halvorne::File", m_registry));
    uses.push_back(new ModuleUse("Halvorne::File", m_registry));
    uses.push_back(new ModuleUse(RegisterCoreModule("Halvorne::File", Instrumented<5>("Halvorne::File"), m_registry)));
    m_registry.AddDependency("Halvorne::File", "Halvorne::Inode");
    reg("Halvorne::Log", Instrumented<6>("Halvorne::Log"), {"Halvorne::Time"});
    // Time has a function but no use of its own: only Log's dependency holds it, which is why it
    // goes directly after Log.
    m_registry.SetShutdownFunction("Halvorne::Time", Instrumented<7>("Halvorne::Time"));
    uses.push_back(new ModuleUse(RegisterGlobalUse(m_registry)));
    // The archive's IO stack manager, constructed on first use, goes back first.
    reg("System_Vorna::IOStackManager", Instrumented<8>("System_Vorna::IOStackManager"), {"Halvorne::Memory"});

    // Two uses were added after Log's, so it is third from the end: index 8 of 11.
    const std::size_t logUse = uses.size() - 3;
    // The test-then-decrement form reaches index 0 and stops there without the unsigned counter
    // wrapping.
    for (std::size_t i = uses.size(); i-- > 0;)
    {
        delete uses[i];
        if (i == logUse)
        {
            EXPECT_EQ(Position("Halvorne::Log"), 0);
            EXPECT_EQ(Position("Halvorne::Time"), 1) << "Time goes right after Log";
            EXPECT_EQ(g_shutdowns.size(), 2u) << "the rest waits for the archive library";
        }
    }

    const std::vector<std::pair<const char*, const char*>> userBeforeUsed = {
        {"Halvorne::Vorna", "Halvorne::File"},
        {"Halvorne::Vorna", "System_Vorna::IOStackManager"},
        {"System_Vorna::IOStackManager", "Halvorne::Memory"},
        {"Halvorne::File", "Halvorne::Inode"},
        {"Halvorne::File", "Halvorne::ThreadLocalStorage"},
        {"Halvorne::ThreadLocalStorage", "Halvorne::Thread"},
        {"Halvorne::Inode", "Halvorne::Memory"},
        {"Halvorne::Thread", "Halvorne::Memory"},
        {"Halvorne::Log", "Halvorne::Time"},
    };
    for (const auto& [user, used] : userBeforeUsed)
    {
        ASSERT_GE(Position(user), 0) << user;
        EXPECT_LT(Position(user), Position(used)) << user << " before " << used;
    }
    EXPECT_EQ(g_shutdowns.size(), 9u);
    EXPECT_EQ(g_shutdowns.back(), "Halvorne::Memory");
}

namespace
{
// Writes to stderr because that is the stream an exit test matches.
void PrintShutdown(const char* name)
{
    std::fprintf(stderr, "shutdown %s\n", name);
}
void ShutdownOuter() { PrintShutdown("outer"); }
void ShutdownInner() { PrintShutdown("inner"); }

void StaticUsesThenExit()
{
    // Statics are destroyed in reverse order of construction when std::exit runs. The registry has
    // to be built first so that it outlives both uses.
    static Registry registry;
    static ModuleUse inner("Inner", ShutdownInner, {}, registry);
    static ModuleUse outer("Outer", ShutdownOuter, {"Inner"}, registry);
    std::exit(0);
}
} // namespace

TEST(ModuleRegistryExit, StaticUsesShutDownAtProcessExitInDependencyOrder)
{
    EXPECT_EXIT(StaticUsesThenExit(), ::testing::ExitedWithCode(0), "shutdown outer\nshutdown inner\n");
}
