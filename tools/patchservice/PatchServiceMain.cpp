// halvorne-patchservice: writes the patch service's reply to a version query, or makes a
// running loopback HTTP peer answer with it (README.md).
#include "tools/httppeer/HttpLibSanitizer.h"
#include "tools/patchservice/PatchReply.h"
#include "tools/patchservice/PatchScript.h"

#include <httplib.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace
{
constexpr const char* kUsage =
    "usage: halvorne-patchservice [--agent-version <n> --manifest <location>]\n"
    "                             [--record <program>:<component>:<value>]... [--indented] [--component-first]\n"
    "                             [--out <file> | --peer-port <port> [--path <path>]]\n"
    "                             [--fail <count>[:<status>]] [--drop <count>] [--delay-ms <n>] [--stall-ms <n>]\n"
    "                             [--malformed]\n";

// The whole text must be a number within the inclusive bounds. from_chars takes no leading blank
// or plus sign and stops at the first foreign character, so "12x" fails because its end is not the
// text's end. Empty and overflowing texts fail through the error code. On failure out keeps its
// old value, which lets callers leave a default there.
template <typename Number>
bool ParseNumber(std::string_view text, Number& out, Number low, Number high)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    {
        return false;
    }
    out = value;
    return true;
}

// The result of the command line. An empty out and a peerPort of 0 both mean "not given"; with
// neither set, main prints the reply to standard output.
struct Options
{
    std::optional<int> agentVersion;
    std::optional<std::string> manifest;
    std::vector<PatchService::ReplyRecord> records;
    PatchService::ReplyLayout layout;
    std::string out;
    int peerPort = 0;
    std::string path = "/patch";
    PatchService::ScriptFaults faults;
};

// Only the first two colons separate, so the value may hold more of them: "Agnt:Mac:a:b" gives the
// value "a:b". Empty parts are accepted, but fewer than two colons are not.
bool ParseRecord(const std::string& text, PatchService::ReplyRecord& record)
{
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos)
    {
        return false;
    }
    record = {text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
    return true;
}

// "3:503" sets three failures with status 503, while "3" leaves the status as it was. A colon with
// nothing after it is refused, because the empty status does not parse.
bool ParseFail(const std::string& text, PatchService::ScriptFaults& faults)
{
    const std::size_t colon = text.find(':');
    const std::string count = text.substr(0, colon);
    return ParseNumber<int>(count, faults.failCount, 1, 1000000) &&
           (colon == std::string::npos || ParseNumber<int>(text.substr(colon + 1), faults.failStatus, 100, 599));
}

// False on a bad command line.
bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        // These three options stand alone and must be handled before the code below, which takes
        // the next argument as a value. The conditional expression selects the flag itself, so the
        // assignment sets that member.
        if (option == "--indented" || option == "--component-first" || option == "--malformed")
        {
            (option == "--indented" ? options.layout.indented
             : option == "--component-first" ? options.layout.componentFirst
                                             : options.faults.malformed) = true;
            continue;
        }
        if (i + 1 >= argc)
        {
            return false;
        }
        // Whatever follows is taken as the value, even if it begins with two dashes, and the loop
        // then skips it.
        const std::string value = argv[++i];
        bool ok = true;
        if (option == "--agent-version")
        {
            int version = 0;
            // The bounds are the full range of a 32-bit int. The lowest is written as a
            // subtraction because 2147483648 does not fit an int before the minus is applied.
            ok = ParseNumber<int>(value, version, -2147483647 - 1, 2147483647);
            options.agentVersion = version;
        }
        else if (option == "--manifest")
        {
            options.manifest = value;
        }
        else if (option == "--record")
        {
            PatchService::ReplyRecord record;
            ok = ParseRecord(value, record);
            // Records are collected in the order given, so this option can be repeated.
            options.records.push_back(record);
        }
        else if (option == "--out")
        {
            options.out = value;
        }
        else if (option == "--peer-port")
        {
            ok = ParseNumber<int>(value, options.peerPort, 1, 65535);
        }
        else if (option == "--path")
        {
            ok = !value.empty() && value[0] == '/';
            options.path = value;
        }
        else if (option == "--fail")
        {
            ok = ParseFail(value, options.faults);
        }
        else if (option == "--drop")
        {
            ok = ParseNumber<int>(value, options.faults.dropCount, 1, 1000000);
        }
        else if (option == "--delay-ms")
        {
            ok = ParseNumber<unsigned>(value, options.faults.delayMs, 0, 600000);
        }
        else if (option == "--stall-ms")
        {
            ok = ParseNumber<unsigned>(value, options.faults.stallMs, 0, 600000);
        }
        else
        {
            ok = false;
        }
        if (!ok)
        {
            return false;
        }
    }
    // The Agent's record needs both halves; output goes to one place.
    return options.agentVersion.has_value() == options.manifest.has_value() &&
           (options.out.empty() || options.peerPort == 0);
}

// Writes under a temporary name and renames at the end, so a failed write leaves an existing file
// at path as it was. The inner block closes the stream before the rename.
bool WriteOut(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        // The flush pushes buffered text out, so a write error shows here and not in the
        // destructor, where it would go unnoticed.
        if (!(file << text) || !file.flush())
        {
            std::remove(temporary.c_str());
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Posts the script to a peer on this machine. A result that converts to false means no response
// arrived, so the message takes the library's error text; otherwise it shows the body of the
// response.
bool ScriptPeer(const Options& options, const std::string& reply)
{
    httplib::Client client("127.0.0.1", options.peerPort);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(30, 0);
    const auto result = client.Post("/_peer/script", PatchService::PeerScriptJson(options.path, reply, options.faults),
                                    "application/json");
    if (!result || result->status != 200)
    {
        std::cerr << "halvorne-patchservice: the peer refused the script: "
                  << (result ? result->body : httplib::to_string(result.error())) << "\n";
        return false;
    }
    return true;
}
} // namespace

// Exit status 2 stands for a bad command line, 1 for output that failed and 0 for success.
int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
    {
        std::cerr << kUsage;
        return 2;
    }
    std::vector<PatchService::ReplyRecord> records;
    if (options.agentVersion)
    {
        // Both values can be dereferenced because ParseOptions accepts them only as a pair.
        records = PatchService::AgentReplyRecords(*options.agentVersion, *options.manifest);
    }
    // The Agent's records come first, then those from the command line. With neither, the reply is
    // a "version" element without records.
    records.insert(records.end(), options.records.begin(), options.records.end());
    const std::string reply = PatchService::WriteReply(records, options.layout);

    // Path and faults go into the peer's script only; the other two outputs carry the plain reply.
    if (options.peerPort != 0)
    {
        return ScriptPeer(options, reply) ? 0 : 1;
    }
    if (!options.out.empty())
    {
        if (!WriteOut(options.out, reply))
        {
            std::cerr << "halvorne-patchservice: cannot write " << options.out << "\n";
            return 1;
        }
        return 0;
    }
    std::cout << reply;
    // Flushing first lets a failed write reach the exit status.
    return std::cout.flush() ? 0 : 1;
}
