/*
 * Builds the control interface's JSON answers as strings. Each function streams one object through
 * a RapidJSON writer into a local buffer and copies the text out with Finish before that buffer
 * goes away. Start and End calls have to balance, or the text is not complete JSON.
 */
#include "tools/httppeer/ControlJson.h"

#include "tools/httppeer/Base64.h"
#include "tools/httppeer/RapidJson.h"

namespace HttpPeer
{
namespace
{
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Passes the length explicitly, because a string_view need not end in a null character and may
// contain one, which then gets escaped instead of cutting the text short.
void String(Writer& writer, std::string_view text)
{
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

std::string Finish(const rapidjson::StringBuffer& buffer)
{
    // GetString points into the buffer, so the returned string has to be a copy.
    return std::string(buffer.GetString(), buffer.GetSize());
}
} // namespace

// Keeps the order of the given records; an empty vector gives {"requests":[]}.
std::string RequestsJson(const std::vector<RecordedRequest>& requests)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("requests");
    writer.StartArray();
    for (const RecordedRequest& request : requests)
    {
        writer.StartObject();
        writer.Key("seq");
        writer.Uint64(request.seq);
        writer.Key("method");
        String(writer, request.method);
        writer.Key("target");
        String(writer, request.target);
        writer.Key("path");
        // "/a?b=1" gives "/a". Without a '?' find returns npos, and substr then takes the whole
        // target.
        String(writer, std::string_view(request.target).substr(0, request.target.find('?')));
        writer.Key("version");
        String(writer, request.version);
        writer.Key("headers");
        writer.StartArray();
        // Name and value go out as pairs in an array, not as object members, so repeated header
        // names and their order survive.
        for (const auto& [name, value] : request.headers)
        {
            writer.StartArray();
            String(writer, name);
            String(writer, value);
            writer.EndArray();
        }
        writer.EndArray();
        writer.Key("bodyBase64");
        // A body may hold arbitrary bytes that are not valid text in JSON, hence the base64 form.
        String(writer, EncodeBase64(request.body));
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return Finish(buffer);
}

std::string ErrorJson(std::string_view message)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("error");
    String(writer, message);
    writer.EndObject();
    return Finish(buffer);
}

std::string StatusJson(int port, std::string_view root, std::size_t requests, std::size_t scripts)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("port");
    writer.Int(port);
    writer.Key("root");
    String(writer, root);
    writer.Key("requests");
    // This is a number, whereas RequestsJson uses the same key for an array.
    writer.Uint64(requests);
    writer.Key("scripts");
    writer.Uint64(scripts);
    writer.EndObject();
    return Finish(buffer);
}

std::string RemovedJson(std::size_t scripts, std::size_t requests)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("scripts");
    writer.Uint64(scripts);
    writer.Key("requests");
    writer.Uint64(requests);
    writer.EndObject();
    return Finish(buffer);
}
} // namespace HttpPeer
