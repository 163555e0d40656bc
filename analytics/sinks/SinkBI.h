#pragma once
// The sink behind the type name "BI": it forwards every write to the message sink its
// event type names (from the message-type registry), and dispatches that sink only
// when analytics is enabled. An unknown message type gives no inner sink: its writes
// and dispatch then do nothing.

#include "analytics/sinks/SinkRegistry.h"

namespace qva::analytics
{
class SinkBI final : public Sink
{
public:
    explicit SinkBI(std::shared_ptr<SinkRegistry> messages) : m_messages(std::move(messages)) {}

    void ApplySettings(const SinkSettings& settings) override { m_settings = settings; }
    void SetType(const std::string& type) override;
    void WriteInt32(const Field<std::int32_t>& field) override { Forward(&Sink::WriteInt32, field); }
    void WriteInt64(const Field<std::int64_t>& field) override { Forward(&Sink::WriteInt64, field); }
    void WriteUInt32(const Field<std::uint32_t>& field) override { Forward(&Sink::WriteUInt32, field); }
    void WriteUInt64(const Field<std::uint64_t>& field) override { Forward(&Sink::WriteUInt64, field); }
    void WriteFloat(const Field<float>& field) override { Forward(&Sink::WriteFloat, field); }
    void WriteDouble(const Field<double>& field) override { Forward(&Sink::WriteDouble, field); }
    void WriteBool(const Field<bool>& field) override { Forward(&Sink::WriteBool, field); }
    void WriteString(const Field<std::string>& field) override { Forward(&Sink::WriteString, field); }
    void WriteCustomVariables(const CustomVariables&) override {}
    void WriteHeader(const Header& header) override { Forward(&Sink::WriteHeader, header); }
    void Dispatch(RequestProcessor* processor) override;

private:
    template <typename Operation, typename Value>
    void Forward(Operation operation, const Value& value)
    {
        if (m_inner)
        {
            ((*m_inner).*operation)(value);
        }
    }

    std::shared_ptr<Sink> m_inner;
    SinkSettings m_settings;
    std::shared_ptr<SinkRegistry> m_messages;
};
} // namespace qva::analytics
