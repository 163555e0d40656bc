#pragma once
// One message sink per message type of package WYND.BI: it fills its message from the
// event's named fields (the names equal the schema's field names) and posts it.
//
//   message                    strings                         int32                         bool
//   SessionGenerate            uuid                            -                             -
//   BootstrapperSelfPatch      mfil_url                        old_version, new_version      -
//   BootstrapperInstallReport  step                            retail_agent_version,         is_bootstapper_setup
//                                                              beta_agent_version (-1: absent)
//   BootstrapperSession        step, uuid, game_uid,           bootstrapper_version          is_igr_mode
//                              game_locale
//   BootstrapperError          step, error_type, error_message, bootstrapper_version         -
//                              context, bootstrapper_state
//
// Every message takes session_id from the header and timestamp from the "timestamp"
// field, the error message included (so every message's bytes are fixed by its event).

#include "analytics/messages/ProtobufSinkDispatcher.h"
#include "analytics/sinks/SinkRegistry.h"

#include <memory>
#include <string>

namespace qva::analytics
{
template <typename Message>
class ProtobufSink final : public ProtobufSinkDispatcher
{
public:
    explicit ProtobufSink(std::string url) : ProtobufSinkDispatcher(std::move(url)) {}

    void ApplySettings(const SinkSettings& settings) override { m_settings = settings; }
    void WriteHeader(const Header& header) override { m_message.set_session_id(header.session_id); }
    void WriteUInt64(const Field<std::uint64_t>& field) override
    {
        if (field.name == "timestamp")
        {
            m_message.set_timestamp(field.value);
        }
    }
    void WriteString(const Field<std::string>& field) override;
    void WriteInt32(const Field<std::int32_t>& field) override;
    void WriteBool(const Field<bool>& field) override;

    bool IsInitialized() const override { return m_message.IsInitialized(); }
    bool Serialize(std::string& out) const override { return m_message.SerializeToString(&out); }
    std::string GetTypeName() const override { return m_message.GetTypeName(); }
    std::string GetDebugString() const override { return m_message.DebugString(); }
    bool ShouldLogResponse() const override { return m_settings.logResponses; }
    bool ShouldLogPacket() const override { return m_settings.logPackets; }

    [[nodiscard]] const Message& GetMessage() const { return m_message; }

private:
    Message m_message;
    SinkSettings m_settings;
};

// Registers the five message sinks under their message names, each posting to url.
void InitializeProtobufSinkRegistry(const std::string& url, const std::shared_ptr<SinkRegistry>& registry);
} // namespace qva::analytics
