/*
 * Builds one event across several sinks and sends it when the logger is destroyed. Sinks are added
 * first, then the writes pass through Each, which hands the value to the sinks present at that
 * moment; a sink added later misses the earlier fields. The analytics context is looked up when a
 * sink is added by type and again at destruction, so it has to exist at both times for the event
 * to go out.
 */
#include "analytics/sinks/EventLogger.h"

#include "analytics/sinks/AnalyticsContext.h"
#include "analytics/sinks/LogSources.h"

#include "core/log/LogMessage.h"

namespace qva::analytics
{
// Sinks are dispatched in the order they were added. The warning appears only if the list has no
// entries at all; an empty entry left by AddAllSinks counts as one and is then skipped.
EventLogger::~EventLogger()
{
    if (m_sinks.empty())
    {
        WYND_LOG(AnalyticsLog(), wynd::log::LEVEL_WARNING) << "No sinks available for dispatch";
        return;
    }
    if (Analytics* context = Analytics::Current())
    {
        for (const auto& sink : m_sinks)
        {
            if (sink)
            {
                sink->Dispatch(context->processor);
            }
        }
    }
}

EventLogger& EventLogger::AddSink(const std::string& type)
{
    // Without a context or registry nothing is added and nothing is logged here; if no other sink
    // is added, the destructor's warning is the only trace.
    Analytics* context = Analytics::Current();
    if (!context || !context->registry)
    {
        return *this;
    }
    if (std::shared_ptr<Sink> sink = context->registry->Create(type))
    {
        // Settings go in before the sink joins the list, so its logging choices are in place by
        // the time it is dispatched.
        sink->ApplySettings(context->settings);
        m_sinks.push_back(std::move(sink));
    }
    else
    {
        WYND_LOG(AnalyticsLog(), wynd::log::LEVEL_ERROR)
            << "Unable to set sink type on logger, sink type unknown. type=" << type;
    }
    return *this;
}

EventLogger& EventLogger::AddAllSinks(const SinkRegistry& registry)
{
    for (const std::string& name : registry.Names())
    {
        m_sinks.push_back(registry.Create(name));
    }
    return *this;
}

EventLogger& EventLogger::SetType(const std::string& type)
{
    return Each([&](Sink& sink) { sink.SetType(type); });
}

EventLogger& EventLogger::WriteInt32(const std::string& name, std::int32_t value)
{
    // The braces build a Field from name and value for each sink in turn.
    return Each([&](Sink& sink) { sink.WriteInt32({name, value}); });
}

EventLogger& EventLogger::WriteInt64(const std::string& name, std::int64_t value)
{
    return Each([&](Sink& sink) { sink.WriteInt64({name, value}); });
}

EventLogger& EventLogger::WriteUInt32(const std::string& name, std::uint32_t value)
{
    return Each([&](Sink& sink) { sink.WriteUInt32({name, value}); });
}

EventLogger& EventLogger::WriteUInt64(const std::string& name, std::uint64_t value)
{
    return Each([&](Sink& sink) { sink.WriteUInt64({name, value}); });
}

EventLogger& EventLogger::WriteFloat(const std::string& name, float value)
{
    return Each([&](Sink& sink) { sink.WriteFloat({name, value}); });
}

EventLogger& EventLogger::WriteDouble(const std::string& name, double value)
{
    return Each([&](Sink& sink) { sink.WriteDouble({name, value}); });
}

EventLogger& EventLogger::WriteBool(const std::string& name, bool value)
{
    return Each([&](Sink& sink) { sink.WriteBool({name, value}); });
}

EventLogger& EventLogger::WriteString(const std::string& name, const std::string& value)
{
    return Each([&](Sink& sink) { sink.WriteString({name, value}); });
}

EventLogger& EventLogger::WriteCustomVariables(const CustomVariables& variables)
{
    return Each([&](Sink& sink) { sink.WriteCustomVariables(variables); });
}

EventLogger& EventLogger::WriteHeader(const Header& header)
{
    return Each([&](Sink& sink) { sink.WriteHeader(header); });
}

// The elements form the outer loop: for "id" with 3 and 5, every sink gets id=3 before any gets
// id=5. An empty list writes nothing. A sink that keeps one value per name, as ProtobufSink does,
// ends up with the last element.
EventLogger& EventLogger::WriteInt32List(const std::string& name, const std::vector<std::int32_t>& values)
{
    return EachElement(&Sink::WriteInt32, name, values);
}

EventLogger& EventLogger::WriteInt64List(const std::string& name, const std::vector<std::int64_t>& values)
{
    return EachElement(&Sink::WriteInt64, name, values);
}

EventLogger& EventLogger::WriteUInt32List(const std::string& name, const std::vector<std::uint32_t>& values)
{
    return EachElement(&Sink::WriteUInt32, name, values);
}

EventLogger& EventLogger::WriteUInt64List(const std::string& name, const std::vector<std::uint64_t>& values)
{
    return EachElement(&Sink::WriteUInt64, name, values);
}

EventLogger& EventLogger::WriteFloatList(const std::string& name, const std::vector<float>& values)
{
    return EachElement(&Sink::WriteFloat, name, values);
}

EventLogger& EventLogger::WriteDoubleList(const std::string& name, const std::vector<double>& values)
{
    return EachElement(&Sink::WriteDouble, name, values);
}

// EachElement converts each element to a plain bool, so the packed storage of std::vector<bool>
// never reaches a sink.
EventLogger& EventLogger::WriteBoolList(const std::string& name, const std::vector<bool>& values)
{
    return EachElement(&Sink::WriteBool, name, values);
}

EventLogger& EventLogger::WriteStringList(const std::string& name, const std::vector<std::string>& values)
{
    return EachElement(&Sink::WriteString, name, values);
}
} // namespace qva::analytics
