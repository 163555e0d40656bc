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
    return factory && *factory ? (*factory)() : nullptr;
}
} // namespace qva::analytics
