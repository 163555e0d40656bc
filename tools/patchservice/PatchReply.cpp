/*
 * Builds the XML text of a reply to a version query from plain records. AgentReplyRecords and
 * AgentRecordValue compose the semicolon-separated values, and WriteReply wraps records in markup
 * and passes each program, component and value through EscapeXml. Callers therefore hand over raw
 * text; text already escaped would be escaped twice.
 */
#include "tools/patchservice/PatchReply.h"

namespace PatchService
{
std::string EscapeXml(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        // Each input character is looked at once, so the '&' of an entity just written is not
        // escaped again: "a<b" becomes "a&lt;b".
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string WriteReply(const std::vector<ReplyRecord>& records, const ReplyLayout& layout)
{
    const char* lineBreak = layout.indented ? "\n" : "";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    xml += lineBreak;
    xml += "<version program=\"CLNT\">";
    xml += lineBreak;
    for (const ReplyRecord& record : records)
    {
        const std::string program = "program=\"" + EscapeXml(record.program) + "\"";
        const std::string component = "component=\"" + EscapeXml(record.component) + "\"";
        xml += layout.indented ? "  " : "";
        xml += "<record " + (layout.componentFirst ? component + " " + program : program + " " + component) + ">";
        xml += lineBreak;
        // When indented, the line break and these blanks lie inside the element and become part of
        // its character data.
        xml += layout.indented ? "    " : "";
        xml += EscapeXml(record.value);
        xml += "</record>";
        xml += lineBreak;
    }
    xml += "</version>";
    xml += lineBreak;
    return xml;
}

std::string AgentRecordValue(int version, const std::string& manifest)
{
    return "Agnt;Mac;1;release;" + std::to_string(version) + ";" + manifest;
}

std::vector<ReplyRecord> AgentReplyRecords(int version, const std::string& manifest)
{
    return {{"Agnt", "cdn", "cdn;" + manifest}, {"Agnt", "Mac", AgentRecordValue(version, manifest)}};
}
} // namespace PatchService
