/*
 * Counts the uses of named modules in fixed-size tables and shuts a module down once nothing uses
 * it. Constructing a ModuleUse takes a use and can record a shutdown function and dependencies;
 * releasing it gives the use back and sweeps the registry, so modules end before those they depend
 * on. The free functions work on one process-wide registry. Nothing here locks, so calls on the
 * same registry must not overlap.
 */
#include "core/base/ModuleRegistry.h"

#include <cstdio>
#include <cstring>

namespace Halvorne::Using
{
namespace
{
constexpr u32 kHashPrime = 16777619u; // 0x01000193

// Stands in for a missing shutdown function. Null means the module was already shut down, and the
// sweep would skip it without releasing its dependencies.
void EmptyShutdown() {}

void ReportFull(const char* store, const char* name)
{
    std::fprintf(stderr, "Halvorne::Using: the %s store is full; module \"%s\" is not registered\n", store,
                 name ? name : "");
}

// Constant-initialised, so static initialisers can register modules in any order.
constinit Registry g_registry;
} // namespace

// Null hashes like the empty name, which gives the starting value. Zero marks a free slot, so a
// hash of 0 becomes 1.
u32 HashName(const char* name)
{
    u32 hash = kHashPrime;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name ? name : ""); *p; ++p)
    {
        hash = (hash ^ *p) * kHashPrime;
    }
    return hash ? hash : 1;
}

// Probes linearly from hash % kSlots, wrapping at the end. Gives the slot holding the hash or the
// first free one, and -1 when the table is full without it. Slots are not emptied again, so a free
// slot proves the hash is absent.
int Registry::ProbeSlot(u32 hash) const
{
    int slot = static_cast<int>(hash % kSlots);
    for (int probes = 0; probes < kSlots; ++probes)
    {
        if (m_slots[slot].hash == hash || m_slots[slot].hash == 0)
        {
            return slot;
        }
        slot = (slot + 1) % kSlots;
    }
    return -1;
}

// Checks every limit before changing anything, so a null result leaves the registry as it was.
// Modules stay in a fixed array, which keeps returned pointers valid while others are added.
Module* Registry::FindOrAddModule(const char* name)
{
    const u32 hash = HashName(name);
    const int slot = ProbeSlot(hash);
    if (slot < 0)
    {
        ReportFull("name table", name);
        return nullptr;
    }
    if (m_slots[slot].hash == hash)
    {
        // The hash alone identifies a module; the name text is not compared.
        return &m_modules[m_slots[slot].id];
    }
    if (m_moduleCount >= kModules)
    {
        ReportFull("module", name);
        return nullptr;
    }
    const std::size_t length = std::strlen(name ? name : "");
    if (m_nameUsed + length + 1 > static_cast<std::size_t>(kNameBytes))
    {
        ReportFull("name text", name);
        return nullptr;
    }
    char* stored = m_names + m_nameUsed;
    std::memcpy(stored, name ? name : "", length + 1);
    m_nameUsed += static_cast<int>(length + 1);

    const u16 id = static_cast<u16>(m_moduleCount++);
    // A new module starts with no uses. One that is merely looked up, without a use or a
    // dependency on it, is ended by the next sweep.
    m_modules[id] = Module{stored, id, 0, EmptyShutdown, 0, nullptr};
    m_slots[slot] = Slot{hash, id};
    return &m_modules[id];
}

// Adds either module if it is new. A repeated dependency is ignored, so it raises the use count
// only once.
void Registry::AddDependency(const char* user, const char* used)
{
    Module* userModule = FindOrAddModule(user);
    Module* usedModule = FindOrAddModule(used);
    if (!userModule || !usedModule)
    {
        return;
    }
    // Points at the link field to fill: the list head when empty, otherwise the last link's next.
    Link** tail = &userModule->dependencies;
    for (; *tail; tail = &(*tail)->next)
    {
        if ((*tail)->module == usedModule->id)
        {
            return;
        }
    }
    if (m_linkCount >= kLinks)
    {
        ReportFull("link", user);
        return;
    }
    Link* link = &m_links[m_linkCount++];
    *link = Link{usedModule->id, nullptr};
    *tail = link;
    ++userModule->dependencyCount;
    ++usedModule->useCount;
}

// Repeats until a pass runs nothing, because ending one module can free another whose slot was
// already passed.
void Registry::ShutdownUnused()
{
    bool ran = true;
    while (ran)
    {
        ran = false;
        for (const Slot& slot : m_slots)
        {
            if (slot.hash == 0)
            {
                continue;
            }
            Module& module = m_modules[slot.id];
            if (!module.shutdown || module.useCount > 0)
            {
                continue;
            }
            const ShutdownFunction shutdown = module.shutdown;
            // Cleared before the call, so a shutdown function that releases a use and re-enters
            // this sweep is not run twice.
            module.shutdown = nullptr;
            shutdown();
            // Done after the shutdown call, so the modules it depends on still count as used while
            // it runs.
            for (Link* link = module.dependencies; link; link = link->next)
            {
                --m_modules[link->module].useCount;
            }
            module.dependencyCount = 0;
            module.dependencies = nullptr;
            ran = true;
        }
    }
}

// Setting a function on a module that was shut down makes it eligible for shutdown again.
void Registry::SetShutdownFunction(const char* name, ShutdownFunction function)
{
    if (Module* module = FindOrAddModule(name))
    {
        module->shutdown = function;
    }
}

// Looks up without adding; id is untouched when the result is false.
bool Registry::FindModuleId(const char* name, u16& id) const
{
    const u32 hash = HashName(name);
    const int slot = ProbeSlot(hash);
    if (slot < 0 || m_slots[slot].hash != hash)
    {
        return false;
    }
    id = m_slots[slot].id;
    return true;
}

// Start with position 0 and pass it back unchanged; it is left just past the slot found. Modules
// come in slot order, not registration order.
bool Registry::NextModule(int& position, u16& id) const
{
    for (; position >= 0 && position < kSlots; ++position)
    {
        if (m_slots[position].hash != 0)
        {
            id = m_slots[position].id;
            ++position;
            return true;
        }
    }
    return false;
}

Module* Registry::GetModule(u16 id)
{
    return id < m_moduleCount ? &m_modules[id] : nullptr;
}

void Registry::TakeUse(const char* name)
{
    if (Module* module = FindOrAddModule(name))
    {
        ++module->useCount;
    }
}

// The sweep covers the whole registry, so it can also end other modules that have no uses.
void Registry::ReleaseUse(const char* name)
{
    if (Module* module = FindOrAddModule(name))
    {
        --module->useCount;
    }
    ShutdownUnused();
}

Registry& Global()
{
    return g_registry;
}

Module* FindOrAddModule(const char* name)
{
    return g_registry.FindOrAddModule(name);
}

void AddDependency(const char* user, const char* used)
{
    g_registry.AddDependency(user, used);
}

void ShutdownUnused()
{
    g_registry.ShutdownUnused();
}

void SetShutdownFunction(const char* name, ShutdownFunction function)
{
    g_registry.SetShutdownFunction(name, function);
}

bool FindModuleId(const char* name, u16& id)
{
    return g_registry.FindModuleId(name, id);
}

bool NextModule(int& position, u16& id)
{
    return g_registry.NextModule(position, id);
}

ModuleUse::ModuleUse(const char* name, Registry& registry) : m_name(name), m_registry(&registry)
{
    registry.TakeUse(name);
}

ModuleUse::ModuleUse(const char* name, ShutdownFunction shutdown, std::initializer_list<const char*> uses,
                     Registry& registry)
    : m_name(name), m_registry(&registry)
{
    registry.TakeUse(name);
    // The use is already taken at this point, so the module cannot be swept while its registration
    // is completed.
    registry.SetShutdownFunction(name, shutdown ? shutdown : EmptyShutdown);
    for (const char* used : uses)
    {
        registry.AddDependency(name, used);
    }
}

ModuleUse::~ModuleUse()
{
    Release();
}

void ModuleUse::Release()
{
    if (m_held)
    {
        // Makes release happen once: an explicit Release followed by the destructor gives back a
        // single use.
        m_held = false;
        m_registry->ReleaseUse(m_name);
    }
}

ModuleUse RegisterCoreModule(const char* name, ShutdownFunction shutdown, Registry& registry)
{
    return ModuleUse(name, shutdown, {"Halvorne::Memory", "Halvorne::ThreadLocalStorage"}, registry);
}

// Keeps the file and memory modules in use through its dependencies until the returned object is
// released.
ModuleUse RegisterGlobalUse(Registry& registry)
{
    return ModuleUse("Halvorne::Using::GlobalUse", nullptr, {"Halvorne::File", "Halvorne::Memory"}, registry);
}

void ReleaseUse(ModuleUse* use)
{
    if (use)
    {
        use->Release();
    }
}
} // namespace Halvorne::Using
