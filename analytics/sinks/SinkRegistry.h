#pragma once
// Sinks by type name: a factory per name, registered once.

#include "analytics/sinks/Sink.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qva::analytics
{
using SinkFactory = std::function<std::shared_ptr<Sink>()>;

class SinkRegistry
{
public:
    // False, and nothing changed, when the name is already registered.
    bool Register(const std::string& name, SinkFactory factory);
    [[nodiscard]] const SinkFactory* Find(const std::string& name) const;
    // A new sink of that type; empty when none is registered.
    [[nodiscard]] std::shared_ptr<Sink> Create(const std::string& name) const;
    // The registered names, in name order.
    [[nodiscard]] std::vector<std::string> Names() const;
    [[nodiscard]] std::size_t Size() const { return m_factories.size(); }

private:
    std::map<std::string, SinkFactory> m_factories;
};
} // namespace qva::analytics
