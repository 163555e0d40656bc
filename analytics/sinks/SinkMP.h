#pragma once
// The sink behind the type name "GA": one event becomes one measurement-protocol hit
// (version 1), validated before it is queued as a POST to the collect endpoint.
//
// Every parameter is percent-encoded when the hit is written (custom-dimension texts are
// encoded once, when they are stored), so no value from a peer or a setting can add
// parameters of its own.

#include "analytics/sinks/Sink.h"

#include <map>
#include <ostream>
#include <string>

namespace qva::analytics
{
struct MeasurementProtocolSettings
{
    std::string collectUrl;      // "http://<collect host>/collect"
    std::string trackingId;      // "XX-00000000-0"
    std::string documentHost;    // the page-view host
    std::string applicationName; // "/APP/bootstrapper"
};

class SinkMP final : public Sink
{
public:
    enum HitType
    {
        HIT_NONE = 0,
        HIT_EVENT = 1,
        HIT_PAGEVIEW = 2,
        HIT_SCREENVIEW = 3,
    };

    explicit SinkMP(const MeasurementProtocolSettings& settings);

    void ApplySettings(const SinkSettings& settings) override { m_settings = settings; }
    void SetType(const std::string& type) override;
    void WriteInt32(const Field<std::int32_t>& field) override;
    void WriteInt64(const Field<std::int64_t>&) override {}
    void WriteUInt32(const Field<std::uint32_t>&) override {}
    void WriteUInt64(const Field<std::uint64_t>&) override {}
    void WriteFloat(const Field<float>&) override {}
    void WriteDouble(const Field<double>&) override {}
    void WriteBool(const Field<bool>& field) override;
    void WriteString(const Field<std::string>& field) override;
    void WriteCustomVariables(const CustomVariables&) override {}
    void WriteHeader(const Header& header) override;
    void Dispatch(RequestProcessor* processor) override;

    // The first failing check is logged; false then, and for a hit of no type.
    [[nodiscard]] bool Validate() const;
    // The hit's parameters; takes the next value of the process-wide hit counter.
    void Serialize(std::ostream& out) const;

    // For tests: the counter the next hit takes.
    static void ResetHitCounter(int next);

private:
    // Stores "&<prefix><index>=<value>" for a name the pattern matches; the first value
    // of an index stays.
    void WriteFieldCustom(bool dimension, const std::string& name, const std::string& value);

    SinkSettings m_settings;
    int m_hitType = HIT_NONE;
    // The hit header.
    std::string m_protocolVersion = "1";
    std::string m_trackingId;
    std::string m_clientId;
    std::string m_userLanguage;
    std::string m_applicationName;
    std::string m_applicationVersion;
    std::string m_userId;
    std::string m_userAgentOverride;
    // Event.
    std::string m_category;
    std::string m_action;
    std::string m_label;
    std::int32_t m_value = -1;
    // Page view.
    std::string m_host;
    std::string m_page;
    std::string m_region;
    std::string m_title;
    // Screen view.
    std::string m_screen;
    // "&cd<index>=<value>" and "&cm<index>=<value>" by index.
    std::map<int, std::string> m_dimensions;
    std::map<int, std::string> m_metrics;
    std::string m_collectUrl;
};
} // namespace qva::analytics
