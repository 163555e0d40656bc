#pragma once
// Events are written once and fanned out: each sink turns the same stream of named
// fields into its own output (a protocol-buffers message, a measurement-protocol hit).
// A sink sees the writes of one event and is dispatched once when its logger goes.

#include "analytics/transport/RequestProcessor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qva::analytics
{
template <typename T>
struct Field
{
    std::string name;
    T value;
};

// The session header every event writes once.
struct Header
{
    bool igr_mode = false;
    std::int32_t screen_width = 0;
    std::int32_t screen_height = 0;
    std::uint64_t session_id = 0;
    std::uint64_t wynd_account_id = 0;
    std::uint64_t rngseed = 0;
    std::string version;
    std::string locale;
    std::string region;
    std::string client_id;
};

struct CustomVariable
{
    std::int32_t index;
    std::string name;
    std::int32_t scope;
    std::string value;
};

struct CustomVariables
{
    std::string name = "custom_variables";
    std::vector<CustomVariable> variables;
};

struct SinkSettings
{
    bool enabled = true;      // a sink dispatches only when set
    bool logPackets = false;  // message sinks add the message's text dump to their send line
    bool logResponses = false; // sinks log each transfer's result
};

class Sink
{
public:
    virtual ~Sink() = default;
    virtual void ApplySettings(const SinkSettings& settings) = 0;
    virtual void SetType(const std::string& type) = 0;
    virtual void WriteInt32(const Field<std::int32_t>& field) = 0;
    virtual void WriteInt64(const Field<std::int64_t>& field) = 0;
    virtual void WriteUInt32(const Field<std::uint32_t>& field) = 0;
    virtual void WriteUInt64(const Field<std::uint64_t>& field) = 0;
    virtual void WriteFloat(const Field<float>& field) = 0;
    virtual void WriteDouble(const Field<double>& field) = 0;
    virtual void WriteBool(const Field<bool>& field) = 0;
    virtual void WriteString(const Field<std::string>& field) = 0;
    virtual void WriteCustomVariables(const CustomVariables& variables) = 0;
    virtual void WriteHeader(const Header& header) = 0;
    virtual void Dispatch(RequestProcessor* processor) = 0;
};

// A sink that ignores everything: the base of sinks that use only a few operations.
class IgnoringSink : public Sink
{
public:
    void ApplySettings(const SinkSettings&) override {}
    void SetType(const std::string&) override {}
    void WriteInt32(const Field<std::int32_t>&) override {}
    void WriteInt64(const Field<std::int64_t>&) override {}
    void WriteUInt32(const Field<std::uint32_t>&) override {}
    void WriteUInt64(const Field<std::uint64_t>&) override {}
    void WriteFloat(const Field<float>&) override {}
    void WriteDouble(const Field<double>&) override {}
    void WriteBool(const Field<bool>&) override {}
    void WriteString(const Field<std::string>&) override {}
    void WriteCustomVariables(const CustomVariables&) override {}
    void WriteHeader(const Header&) override {}
    void Dispatch(RequestProcessor*) override {}
};
} // namespace qva::analytics
