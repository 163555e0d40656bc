#pragma once
// The core's registry of modules. A module is a named part of the core with a use
// count, a shutdown function and the modules it uses. Static objects take uses at
// start-up and give them back from exit handlers; when a module's count falls to zero
// its shutdown runs once and the uses it held are given back in turn, so the core shuts
// down in dependency order without a central list.
//
// All storage is static and sized at build time. There is no lock: registrations and
// releases happen in static initialisers and exit handlers, never two at once.

#include "core/base/Types.h"

#include <initializer_list>

namespace Halvorne::Using
{
using ShutdownFunction = void (*)();

struct Link
{
    u16 module; // id of the module used
    Link* next; // next link of the same user
};

struct Module
{
    const char* name;
    u16 id;
    i16 useCount;
    // Pending shutdown; a new record gets an empty one, cleared once it has run.
    ShutdownFunction shutdown;
    i16 dependencyCount;
    Link* dependencies;
};

class Registry
{
public:
    static constexpr int kSlots = 64;
    static constexpr int kModules = 32;
    static constexpr int kLinks = 128;
    static constexpr int kNameBytes = 1024;

    constexpr Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The record for a name, created on first mention; null once a store is full.
    Module* FindOrAddModule(const char* name);
    void AddDependency(const char* user, const char* used);
    void ShutdownUnused();
    void SetShutdownFunction(const char* name, ShutdownFunction function);
    [[nodiscard]] bool FindModuleId(const char* name, u16& id) const;
    [[nodiscard]] bool NextModule(int& position, u16& id) const;
    [[nodiscard]] Module* GetModule(u16 id);

    // A use of a module (what a static module-use object holds).
    void TakeUse(const char* name);
    void ReleaseUse(const char* name);

    [[nodiscard]] int ModuleCount() const { return m_moduleCount; }
    [[nodiscard]] int LinkCount() const { return m_linkCount; }

private:
    struct Slot
    {
        u32 hash; // 0 = empty
        u16 id;
    };

    [[nodiscard]] int ProbeSlot(u32 hash) const;

    Slot m_slots[kSlots]{};
    Module m_modules[kModules]{};
    Link m_links[kLinks]{};
    char m_names[kNameBytes]{};
    int m_nameUsed = 0;
    int m_moduleCount = 0;
    int m_linkCount = 0;
};

// The process-wide registry.
Registry& Global();

[[nodiscard]] u32 HashName(const char* name);

Module* FindOrAddModule(const char* name);
void AddDependency(const char* user, const char* used);
void ShutdownUnused();
void SetShutdownFunction(const char* name, ShutdownFunction function);
[[nodiscard]] bool FindModuleId(const char* name, u16& id);
[[nodiscard]] bool NextModule(int& position, u16& id);

// A static use of a module: construction takes the use, destruction (at exit, in the
// reverse order of construction) gives it back.
class ModuleUse
{
public:
    explicit ModuleUse(const char* name, Registry& registry = Global());
    // A registration: takes the use, sets the shutdown function and adds the
    // modules it uses.
    ModuleUse(const char* name, ShutdownFunction shutdown, std::initializer_list<const char*> uses,
              Registry& registry = Global());
    ~ModuleUse();
    ModuleUse(const ModuleUse&) = delete;
    ModuleUse& operator=(const ModuleUse&) = delete;

    [[nodiscard]] const char* Name() const { return m_name; }
    // Gives the use back (what the exit handler does); later calls do nothing. A
    // registration whose start-up work failed calls it at once.
    void Release();

private:
    const char* m_name;
    Registry* m_registry;
    bool m_held = true;
};

// A registration of name that also uses "Halvorne::Memory" and
// "Halvorne::ThreadLocalStorage" (the file stack's):
//   static Halvorne::Using::ModuleUse s_use = RegisterCoreModule("Halvorne::File", Shutdown);
[[nodiscard]] ModuleUse RegisterCoreModule(const char* name, ShutdownFunction shutdown,
                                           Registry& registry = Global());
// The global use: "Halvorne::Using::GlobalUse" with no shutdown of its own, using
// "Halvorne::File" and "Halvorne::Memory".
[[nodiscard]] ModuleUse RegisterGlobalUse(Registry& registry = Global());
void ReleaseUse(ModuleUse* use);
} // namespace Halvorne::Using
