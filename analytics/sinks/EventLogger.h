#pragma once
// One event under construction: the sinks it fans out to. Every write reaches every
// sink in order; destroying the logger dispatches them through the current analytics
// context (nothing is dispatched when there is none).

#include "analytics/sinks/Sink.h"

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

    std::vector<std::shared_ptr<Sink>> m_sinks;
};
} // namespace qva::analytics
