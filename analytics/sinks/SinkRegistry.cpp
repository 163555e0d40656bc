/*
 * Maps names to factories in a std::map, whose entries stay in place as others are added, so a
 * pointer from Find survives later registrations.
 */
#include "analytics/sinks/SinkRegistry.h"

namespace qva::analytics
{
bool SinkRegistry::Register(const std::string& name, SinkFactory factory)
{
    return m_factories.emplace(name, std::move(factory)).second;
}

const SinkFactory* SinkRegistry::Find(const std::string& name) const
{
    const auto found = m_factories.find(name);
    return found == m_factories.end() ? nullptr : &found->second;
}

std::shared_ptr<Sink> SinkRegistry::Create(const std::string& name) const
{
    const SinkFactory* factory = Find(name);
    // A name registered with an empty function also gives null here; calling it would throw
    // std::bad_function_call.
    return factory && *factory ? (*factory)() : nullptr;
}

std::vector<std::string> SinkRegistry::Names() const
{
    std::vector<std::string> names;
    names.reserve(m_factories.size());
    for (const auto& entry : m_factories)
    {
        names.push_back(entry.first);
    }
    return names;
}
} // namespace qva::analytics
