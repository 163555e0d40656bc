#pragma once
// The patch service's reply to a version query, written the way the service writes it:
// a "version" element holding one "record" element per answered record, its value text
// (fields separated by ';') as character data. For tests and for local runs, where the
// loopback HTTP peer serves it (see README.md).

#include <string>
#include <vector>

namespace PatchService
{
struct ReplyRecord
{
    std::string program;   // "Agnt"
    std::string component; // "Mac", "cdn"
    std::string value;     // the record's value text
};

// How the reply is laid out.
struct ReplyLayout
{
    bool indented = false;       // each element on a line of its own, each value on the line after its
                                 // start tag (indented, the end tag right after it)
    bool componentFirst = false; // "component" before "program" in each record (matches nothing)
};

// Text and attribute values with &, <, >, " and ' as entity references.
[[nodiscard]] std::string EscapeXml(const std::string& text);

[[nodiscard]] std::string WriteReply(const std::vector<ReplyRecord>& records, const ReplyLayout& layout = {});

// The value of the Agent's record: four fields the program does not read, then the
// version number and the package manifest's location.
[[nodiscard]] std::string AgentRecordValue(int version, const std::string& manifest);
// Both records the Agent query asks for: (Agnt, cdn) and (Agnt, Mac).
[[nodiscard]] std::vector<ReplyRecord> AgentReplyRecords(int version, const std::string& manifest);
} // namespace PatchService
