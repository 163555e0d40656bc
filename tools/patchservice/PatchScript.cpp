// RapidJSON first: its sanitizer attribute must see the library before anything else.
#include "tools/httppeer/RapidJson.h"

#include "tools/patchservice/PatchScript.h"

#include "tools/patchservice/PatchReply.h"

namespace PatchService
{
namespace
{
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The length is passed along, so a zero byte inside the text does not end it early.
void WriteString(Writer& writer, const std::string& text)
{
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}
} // namespace

// Writes one object whose "replies" array holds the failures, then the drops, then the good reply.
// A fault with a zero count adds no entry, and only the fault entries carry "times".
std::string PeerScriptJson(const std::string& path, const std::string& reply, const ScriptFaults& faults)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("path");
    WriteString(writer, path);
    writer.Key("replies");
    writer.StartArray();
    if (faults.failCount > 0)
    {
        writer.StartObject();
        writer.Key("status");
        writer.Int(faults.failStatus);
        writer.Key("times");
        writer.Int(faults.failCount);
        writer.EndObject();
    }
    if (faults.dropCount > 0)
    {
        writer.StartObject();
        writer.Key("drop");
        writer.Bool(true);
        writer.Key("times");
        writer.Int(faults.dropCount);
        writer.EndObject();
    }
    // Every later use takes this copy, so a cut reply also moves the stall point: a 400-byte reply
    // is cut to 200 bytes and stalls after 100.
    const std::string body = faults.malformed ? reply.substr(0, reply.size() / 2) : reply;
    writer.StartObject();
    writer.Key("headers");
    writer.StartObject();
    writer.Key("Content-Type");
    writer.String("text/xml");
    writer.EndObject();
    writer.Key("body");
    WriteString(writer, body);
    if (faults.delayMs > 0)
    {
        writer.Key("delayMs");
        writer.Uint(faults.delayMs);
    }
    if (faults.stallMs > 0)
    {
        writer.Key("stallAfter");
        // Counts bytes of the body itself, before JSON escaping makes it longer in the script.
        writer.Uint64(body.size() / 2);
        writer.Key("stallMs");
        writer.Uint(faults.stallMs);
    }
    writer.EndObject();
    writer.EndArray();
    writer.EndObject();
    return buffer.GetString();
}

// Uses the default layout: no line breaks, and "program" before "component".
std::string AgentReplyScriptJson(int version, const std::string& manifest, const ScriptFaults& faults)
{
    return PeerScriptJson("/patch", WriteReply(AgentReplyRecords(version, manifest)), faults);
}
} // namespace PatchService
