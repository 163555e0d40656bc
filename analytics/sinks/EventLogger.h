#pragma once
// One event under construction: the sinks it fans out to. Every write reaches every
// sink in order; destroying the logger dispatches them through the current analytics
// context (nothing is dispatched when there is none).

#include "analytics/sinks/Sink.h"
#include "analytics/sinks/SinkRegistry.h"

#include <memory>
#include <string>
#include <vector>

namespace qva::analytics
{
class EventLogger
{
public:
    EventLogger() = default;
    ~EventLogger();
    EventLogger(const EventLogger&) = delete;
    EventLogger& operator=(const EventLogger&) = delete;

    // A sink of that type from the current context's registry, given its settings;
    // an unknown type is logged and adds nothing.
    EventLogger& AddSink(const std::string& type);
    // One new sink of every type the registry holds, in name order, given no settings
    // (each keeps its own defaults). A factory that makes nothing leaves an empty entry.
    EventLogger& AddAllSinks(const SinkRegistry& registry);
    EventLogger& SetType(const std::string& type);
    EventLogger& WriteInt32(const std::string& name, std::int32_t value);
    EventLogger& WriteInt64(const std::string& name, std::int64_t value);
    EventLogger& WriteUInt32(const std::string& name, std::uint32_t value);
    EventLogger& WriteUInt64(const std::string& name, std::uint64_t value);
    EventLogger& WriteFloat(const std::string& name, float value);
    EventLogger& WriteDouble(const std::string& name, double value);
    EventLogger& WriteBool(const std::string& name, bool value);
    EventLogger& WriteString(const std::string& name, const std::string& value);
    EventLogger& WriteCustomVariables(const CustomVariables& variables);
    EventLogger& WriteHeader(const Header& header);

    // A list-valued field: one field per element, all under the same name, in list order.
    EventLogger& WriteInt32List(const std::string& name, const std::vector<std::int32_t>& values);
    EventLogger& WriteInt64List(const std::string& name, const std::vector<std::int64_t>& values);
    EventLogger& WriteUInt32List(const std::string& name, const std::vector<std::uint32_t>& values);
    EventLogger& WriteUInt64List(const std::string& name, const std::vector<std::uint64_t>& values);
    EventLogger& WriteFloatList(const std::string& name, const std::vector<float>& values);
    EventLogger& WriteDoubleList(const std::string& name, const std::vector<double>& values);
    EventLogger& WriteBoolList(const std::string& name, const std::vector<bool>& values);
    EventLogger& WriteStringList(const std::string& name, const std::vector<std::string>& values);

    [[nodiscard]] std::size_t SinkCount() const { return m_sinks.size(); }

private:
    template <typename Write>
    EventLogger& Each(Write write)
    {
        for (const auto& sink : m_sinks)
        {
            if (sink)
            {
                write(*sink);
            }
        }
        return *this;
    }
    template <typename Value, typename Values>
    EventLogger& EachElement(void (Sink::*write)(const Field<Value>&), const std::string& name,
                             const Values& values)
    {
        for (const auto& value : values)
        {
            const Field<Value> field{name, static_cast<Value>(value)};
            Each([&](Sink& sink) { (sink.*write)(field); });
        }
        return *this;
    }

    std::vector<std::shared_ptr<Sink>> m_sinks;
};
} // namespace qva::analytics
