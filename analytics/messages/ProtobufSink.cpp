/*
 * Fills the analytics protobuf messages from named fields and makes their sinks creatable by name.
 * For each message type the string, int32 and bool writers are specialised by hand, matching the
 * field name against the schema names that type accepts for that kind of value. A name without a
 * match is dropped silently, so one event can be written to sinks of different types.
 * InitializeProtobufSinkRegistry stores one factory per type; a sink it makes gathers the fields
 * until the base class's Dispatch serializes them.
 */
#include "analytics/messages/ProtobufSink.h"

#include "analytics/BootstrapperAnalytics/Protocol/bootstrappererror.pb.h"
#include "analytics/BootstrapperAnalytics/Protocol/bootstrappersession.pb.h"
#include "analytics/BootstrapperAnalytics/Protocol/installreport.pb.h"
#include "analytics/BootstrapperAnalytics/Protocol/selfPatch.pb.h"
#include "analytics/BootstrapperAnalytics/Protocol/session_generate.pb.h"

namespace qva::analytics
{
using WYND::BI::BootstrapperError;
using WYND::BI::BootstrapperInstallReport;
using WYND::BI::BootstrapperSelfPatch;
using WYND::BI::BootstrapperSession;
using WYND::BI::SessionGenerate;

// Names must match exactly, case included. A second write under the same name replaces the first
// value, since the generated setters overwrite a single field.
template <>
void ProtobufSink<SessionGenerate>::WriteString(const Field<std::string>& field)
{
    if (field.name == "uuid")
    {
        m_message.set_uuid(field.value);
    }
}

// Empty but needed: the class template declares this override without a body, so each message type
// must define it or the sink does not link.
template <>
void ProtobufSink<SessionGenerate>::WriteInt32(const Field<std::int32_t>&)
{
}

template <>
void ProtobufSink<SessionGenerate>::WriteBool(const Field<bool>&)
{
}

template <>
void ProtobufSink<BootstrapperSelfPatch>::WriteString(const Field<std::string>& field)
{
    if (field.name == "mfil_url")
    {
        m_message.set_mfil_url(field.value);
    }
}

// The versions are passed on as given: unlike in the install report below, -1 gets no special
// treatment here.
template <>
void ProtobufSink<BootstrapperSelfPatch>::WriteInt32(const Field<std::int32_t>& field)
{
    if (field.name == "old_version")
    {
        m_message.set_old_version(field.value);
    }
    else if (field.name == "new_version")
    {
        m_message.set_new_version(field.value);
    }
}

template <>
void ProtobufSink<BootstrapperSelfPatch>::WriteBool(const Field<bool>&)
{
}

template <>
void ProtobufSink<BootstrapperInstallReport>::WriteString(const Field<std::string>& field)
{
    if (field.name == "step")
    {
        m_message.set_step(field.value);
    }
}

template <>
void ProtobufSink<BootstrapperInstallReport>::WriteInt32(const Field<std::int32_t>& field)
{
    // -1 is an unknown version: the field stays absent.
    if (field.value == -1)
    {
        // The test comes before the name is looked at, so it covers both versions: with retail
        // 7012 and beta -1, only retail_agent_version is set.
        return;
    }
    if (field.name == "retail_agent_version")
    {
        m_message.set_retail_agent_version(field.value);
    }
    else if (field.name == "beta_agent_version")
    {
        m_message.set_beta_agent_version(field.value);
    }
}

template <>
void ProtobufSink<BootstrapperInstallReport>::WriteBool(const Field<bool>& field)
{
    // The spelling has to stay as it is: it matches the schema's field name, and a writer using
    // another spelling would have its value dropped.
    if (field.name == "is_bootstapper_setup")
    {
        m_message.set_is_bootstapper_setup(field.value);
    }
}

template <>
void ProtobufSink<BootstrapperSession>::WriteString(const Field<std::string>& field)
{
    if (field.name == "step")
    {
        m_message.set_step(field.value);
    }
    else if (field.name == "uuid")
    {
        m_message.set_uuid(field.value);
    }
    else if (field.name == "game_uid")
    {
        m_message.set_game_uid(field.value);
    }
    else if (field.name == "game_locale")
    {
        m_message.set_game_locale(field.value);
    }
}

template <>
void ProtobufSink<BootstrapperSession>::WriteInt32(const Field<std::int32_t>& field)
{
    if (field.name == "bootstrapper_version")
    {
        m_message.set_bootstrapper_version(field.value);
    }
}

template <>
void ProtobufSink<BootstrapperSession>::WriteBool(const Field<bool>& field)
{
    if (field.name == "is_igr_mode")
    {
        m_message.set_is_igr_mode(field.value);
    }
}

template <>
void ProtobufSink<BootstrapperError>::WriteString(const Field<std::string>& field)
{
    if (field.name == "step")
    {
        m_message.set_step(field.value);
    }
    else if (field.name == "error_type")
    {
        m_message.set_error_type(field.value);
    }
    else if (field.name == "error_message")
    {
        m_message.set_error_message(field.value);
    }
    else if (field.name == "context")
    {
        m_message.set_context(field.value);
    }
    else if (field.name == "bootstrapper_state")
    {
        m_message.set_bootstrapper_state(field.value);
    }
}

// An int32 under any other name is dropped, so a numeric detail of an error has to arrive through
// one of the string fields above.
template <>
void ProtobufSink<BootstrapperError>::WriteInt32(const Field<std::int32_t>& field)
{
    if (field.name == "bootstrapper_version")
    {
        m_message.set_bootstrapper_version(field.value);
    }
}

template <>
void ProtobufSink<BootstrapperError>::WriteBool(const Field<bool>&)
{
}

namespace
{
template <typename Message>
void RegisterMessage(SinkRegistry& registry, const char* name, const std::string& url)
{
    // The factory holds its own copy of url, so it can outlive the caller's string. It builds a
    // new sink on each call, which keeps the fields of one event out of the next.
    registry.Register(name, [url]() -> std::shared_ptr<Sink> { return std::make_shared<ProtobufSink<Message>>(url); });
}
} // namespace

// The names registered here are the ones EventLogger::AddSink looks up; they are the bare message
// names, not the full type name that GetTypeName sends with the request. A null registry is left
// alone.
void InitializeProtobufSinkRegistry(const std::string& url, const std::shared_ptr<SinkRegistry>& registry)
{
    if (!registry)
    {
        return;
    }
    RegisterMessage<BootstrapperSelfPatch>(*registry, "BootstrapperSelfPatch", url);
    RegisterMessage<BootstrapperInstallReport>(*registry, "BootstrapperInstallReport", url);
    RegisterMessage<BootstrapperSession>(*registry, "BootstrapperSession", url);
    RegisterMessage<BootstrapperError>(*registry, "BootstrapperError", url);
    RegisterMessage<SessionGenerate>(*registry, "SessionGenerate", url);
}

// These come after the specialisations because C++ requires a member to be specialised before
// anything instantiates it; the same holds for RegisterMessage, whose make_shared needs the
// complete sink.
template class ProtobufSink<SessionGenerate>;
template class ProtobufSink<BootstrapperSelfPatch>;
template class ProtobufSink<BootstrapperInstallReport>;
template class ProtobufSink<BootstrapperSession>;
template class ProtobufSink<BootstrapperError>;
} // namespace qva::analytics
