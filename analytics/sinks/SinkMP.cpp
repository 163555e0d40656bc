/*
 * Collects the fields of one event and turns them into a single hit, sent as a POST body. SetType
 * picks the hit type, and the Write methods keep the fields they know and drop other names; order
 * matters only for custom indexes, where the first value stays. Dispatch comes last: it validates,
 * serializes and queues the request, and Serialize itself checks nothing. State belongs to the one
 * sink, except the hit counter and the two compiled patterns, which the whole process shares.
 */
#include "analytics/sinks/SinkMP.h"

#include "analytics/sinks/LogSources.h"
#include "analytics/sinks/UrlEscape.h"

#include "core/log/LogMessage.h"

// pcre2.h needs the code unit width defined before it is included; 8 makes the unsuffixed names
// work on bytes, as std::string holds them.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <climits>
#include <sstream>
#include <strings.h>

namespace qva::analytics
{
namespace
{
// The number the next hit sends as z. Being atomic, it gives different numbers to sinks that
// serialize on different threads.
std::atomic<int> g_hitCounter{1};

bool StartsWithNoCase(const std::string& name, const char* prefix)
{
    const std::size_t length = std::char_traits<char>::length(prefix);
    return name.size() >= length && strncasecmp(name.c_str(), prefix, length) == 0;
}

// A compiled pattern, kept for the life of the process: matching only reads it, so threads share it.
class CustomPattern
{
public:
    // A pattern that does not compile leaves m_code null, and Index then answers -1 for every
    // name. Caseless matching agrees with StartsWithNoCase, which lets a name such as Dimension3
    // through.
    explicit CustomPattern(const char* pattern)
    {
        int error = 0;
        PCRE2_SIZE offset = 0;
        m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_CASELESS, &error,
                               &offset, nullptr);
    }
    ~CustomPattern() { pcre2_code_free(m_code); }
    CustomPattern(const CustomPattern&) = delete;
    CustomPattern& operator=(const CustomPattern&) = delete;

    // The index the pattern's group captures in name, or -1 when it does not match or the
    // digits do not fit an int.
    [[nodiscard]] int Index(const std::string& name) const
    {
        if (!m_code)
        {
            return -1;
        }
        // Created for each call because a match writes into it, while the pattern is shared.
        pcre2_match_data* match = pcre2_match_data_create_from_pattern(m_code, nullptr);
        int index = -1;
        // The result is one more than the highest group set, so 2 or more means group 1 captured
        // digits; no match gives a negative number.
        if (match &&
            pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(name.c_str()), name.size(), 0, 0, match, nullptr) >= 2)
        {
            // Entries 2 and 3 are the start and end of group 1 in name. For dimension12 they are 9
            // and 11, and the loop builds 1, then 12.
            const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(match);
            long long value = 0;
            // Stopping once value passes INT_MAX keeps the long long from overflowing however many
            // digits follow.
            for (PCRE2_SIZE i = vector[2]; i < vector[3] && value <= INT_MAX; ++i)
            {
                value = value * 10 + (name[i] - '0');
            }
            index = value <= INT_MAX ? static_cast<int>(value) : -1;
        }
        pcre2_match_data_free(match);
        return index;
    }

private:
    pcre2_code* m_code = nullptr;
};

int CustomIndex(bool dimension, const std::string& name)
{
    // Function statics are initialized once even when threads race here, so each pattern is
    // compiled a single time.
    static const CustomPattern s_dimension("dimension([1-9]+)+");
    static const CustomPattern s_metric("metric([1-9]+)+");
    return (dimension ? s_dimension : s_metric).Index(name);
}

// Returns false so that a check in Validate can log and fail in one statement.
bool Fail(const char* line)
{
    WYND_LOG(MeasurementProtocolLog(), wynd::log::LEVEL_WARNING) << line;
    return false;
}
} // namespace

SinkMP::SinkMP(const MeasurementProtocolSettings& settings)
    : m_trackingId(settings.trackingId), m_applicationName(settings.applicationName), m_host(settings.documentHost),
      m_collectUrl(settings.collectUrl)
{
}

void SinkMP::ResetHitCounter(int next)
{
    g_hitCounter.store(next);
}

// An unknown type changes nothing, so a fresh sink stays at HIT_NONE and Dispatch refuses the
// event.
void SinkMP::SetType(const std::string& type)
{
    if (type == "pageview")
    {
        m_hitType = HIT_PAGEVIEW;
    }
    else if (type == "event")
    {
        m_hitType = HIT_EVENT;
    }
    else if (type == "screenview")
    {
        m_hitType = HIT_SCREENVIEW;
    }
}

void SinkMP::WriteString(const Field<std::string>& field)
{
    const std::string& name = field.name;
    if (name == "pageview")
    {
        m_page = field.value;
    }
    else if (name == "title")
    {
        m_title = field.value;
    }
    else if (name == "category")
    {
        m_category = field.value;
    }
    else if (name == "action")
    {
        m_action = field.value;
    }
    else if (name == "label")
    {
        m_label = field.value;
    }
    else if (name == "screen")
    {
        m_screen = field.value;
    }
    else if (StartsWithNoCase(name, "dimension"))
    {
        // Encoded here because Serialize writes stored custom parameters as they are; encoding
        // them again there would turn %20 into %2520.
        WriteFieldCustom(true, name, UrlEscape(field.value));
    }
    else if (name == "user_agent_override")
    {
        m_userAgentOverride = field.value;
    }
}

void SinkMP::WriteInt32(const Field<std::int32_t>& field)
{
    if (field.name == "value")
    {
        m_value = field.value;
    }
    else if (StartsWithNoCase(field.name, "metric"))
    {
        // Digits and a minus sign need no percent-encoding, so the number is passed on directly.
        WriteFieldCustom(false, field.name, std::to_string(field.value));
    }
}

void SinkMP::WriteBool(const Field<bool>& field)
{
    if (StartsWithNoCase(field.name, "dimension"))
    {
        WriteFieldCustom(true, field.name, field.value ? "1" : "0");
    }
}

void SinkMP::WriteHeader(const Header& header)
{
    m_userLanguage = header.locale;
    m_applicationVersion = header.version;
    m_clientId = header.client_id;
    // Account id 0 counts as no account: m_userId stays as it is, empty on a fresh sink, and
    // Serialize then leaves uid out.
    if (header.wynd_account_id != 0)
    {
        m_userId = std::to_string(header.wynd_account_id);
    }
    m_region = header.region;
}

void SinkMP::WriteFieldCustom(bool dimension, const std::string& name, const std::string& value)
{
    const int index = CustomIndex(dimension, name);
    // The callers test only the prefix, so a name without an index, such as plain dimension, gets
    // this far and is dropped without a log line.
    if (index < 0)
    {
        return;
    }
    std::map<int, std::string>& map = dimension ? m_dimensions : m_metrics;
    const auto existing = map.find(index);
    if (existing != map.end())
    {
        WYND_LOG(MeasurementProtocolLog(), wynd::log::LEVEL_WARNING)
            << "A value is already set for dimension at index " << index
            << ", keeping existing value. existing_value=" << existing->second;
        return;
    }
    // Dimension 3 with the encoded value blue%20sky is stored as &cd3=blue%20sky. The leading &
    // lets Serialize append the entry unchanged.
    map.emplace(index, std::string("&") + (dimension ? "cd" : "cm") + std::to_string(index) + "=" + value);
}

// Checks the header fields common to all hits, then those the hit type needs. Label, title, user
// id and language are optional and are not checked.
bool SinkMP::Validate() const
{
    // Silent, because Dispatch tests for a missing type beforehand and logs it itself.
    if (m_hitType == HIT_NONE)
    {
        return false;
    }
    if (m_applicationName.empty())
    {
        return Fail("Pre-dispatch validation failed: [Header] missing application name");
    }
    if (m_applicationVersion.empty())
    {
        return Fail("Pre-dispatch validation failed: [Header] missing application version");
    }
    if (m_protocolVersion != "1")
    {
        WYND_LOG(MeasurementProtocolLog(), wynd::log::LEVEL_WARNING)
            << "Pre-dispatch validation failed: [Header] protocol version invalid or unspecified. protocol_version="
            << m_protocolVersion;
        return false;
    }
    if (m_trackingId.empty())
    {
        return Fail("Pre-dispatch validation failed: [Header] missing tracking id");
    }
    if (m_clientId.empty())
    {
        return Fail("Pre-dispatch validation failed: [Header] missing client id");
    }
    switch (m_hitType)
    {
    case HIT_EVENT:
        if (m_category.empty())
        {
            return Fail("Pre-dispatch validation failed: [Event] missing category");
        }
        if (m_action.empty())
        {
            return Fail("Pre-dispatch validation failed: [Event] missing action");
        }
        return true;
    case HIT_PAGEVIEW:
        if (m_host.empty())
        {
            return Fail("Pre-dispatch validation failed: [Pageview] missing host");
        }
        if (m_page.empty())
        {
            return Fail("Pre-dispatch validation failed: [Pageview] missing page");
        }
        if (m_region.empty())
        {
            return Fail("Pre-dispatch validation failed: [Pageview] missing region");
        }
        return true;
    // Only HIT_SCREENVIEW gets here, as HIT_NONE has returned at the top.
    default:
        if (m_screen.empty())
        {
            return Fail("Pre-dispatch validation failed: [Screenview] missing screen");
        }
        return true;
    }
}

void SinkMP::Serialize(std::ostream& out) const
{
    // Although the method is const, each call uses up a counter value, so serializing one sink
    // twice gives two different z values. ul is written even when the locale is empty.
    out << "v=" << UrlEscape(m_protocolVersion) << "&tid=" << UrlEscape(m_trackingId) << "&cid=" << UrlEscape(m_clientId)
        << "&z=" << g_hitCounter.fetch_add(1) << "&an=" << UrlEscape(m_applicationName)
        << "&av=" << UrlEscape(m_applicationVersion) << "&ul=" << UrlEscape(m_userLanguage);
    if (!m_userAgentOverride.empty())
    {
        out << "&ua=" << UrlEscape(m_userAgentOverride);
    }
    if (!m_userId.empty())
    {
        out << "&uid=" << UrlEscape(m_userId);
    }
    for (const auto& [index, parameter] : m_dimensions)
    {
        out << parameter;
    }
    for (const auto& [index, parameter] : m_metrics)
    {
        out << parameter;
    }
    switch (m_hitType)
    {
    case HIT_EVENT:
        out << "&t=event&ec=" << UrlEscape(m_category) << "&ea=" << UrlEscape(m_action);
        if (!m_label.empty())
        {
            out << "&el=" << UrlEscape(m_label);
        }
        // -1 marks an unset value, so an event value of 0 is sent while -1 is left out.
        if (m_value != -1)
        {
            out << "&ev=" << m_value;
        }
        break;
    case HIT_PAGEVIEW:
        // The region becomes the first label of the host: region eu and host site give dh=eu.site,
        // which is why Validate requires both.
        out << "&t=pageview&dh=" << UrlEscape(m_region) << "." << UrlEscape(m_host) << "&dp=" << UrlEscape(m_page);
        if (!m_title.empty())
        {
            out << "&dt=" << UrlEscape(m_title);
        }
        break;
    case HIT_SCREENVIEW:
        out << "&t=screenview&cd=" << UrlEscape(m_screen);
        break;
    default:
        break;
    }
}

void SinkMP::Dispatch(RequestProcessor* processor)
{
    if (!m_settings.enabled || !processor)
    {
        return;
    }
    if (m_hitType == HIT_NONE)
    {
        WYND_LOG(MeasurementProtocolLog(), wynd::log::LEVEL_WARNING)
            << "Pre-dispatch validation failed: no protocol has not been specified.";
        return;
    }
    // Validation precedes Serialize, so a rejected event uses no counter value.
    if (!Validate())
    {
        return;
    }
    std::shared_ptr<http::Request> request = processor->CreateRequest(m_collectUrl, HTTP_METHOD_POST);
    std::ostringstream hit;
    Serialize(hit);
    const std::string body = hit.str();
    // The request copies the bytes, so the local body may go when this method returns.
    request->SetBody(body.data(), static_cast<int>(body.size()));
    http::ResponseCallback callback;
    if (m_settings.logResponses)
    {
        // Captures a copy of the url and not the sink, which may be gone when the response
        // arrives.
        callback = [url = m_collectUrl](const std::shared_ptr<const http::Response>& response) {
            WYND_LOG(MeasurementProtocolLog(), wynd::log::LEVEL_DEBUG)
                << "Analytics response received. result_code=" << response->GetResultCode() << ", url=" << url;
        };
    }
    // The task shares ownership of the request and holds its own callback, so it needs nothing
    // from the sink.
    processor->Enqueue([request, callback] { request->Send(callback); });
}
} // namespace qva::analytics
