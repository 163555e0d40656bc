/*
 * Makes a signed Agent package in separate steps that the caller chains. AgentBundleFiles lays out
 * names and bytes in memory, WriteArchive puts them into a new archive and closes it, and
 * SignArchiveFile then reads the finished file back, hashes it and appends the signature.
 * ReadKeyFile supplies the key pair for that last step. These steps return false and fill error
 * when they fail, except AgentBundleFiles, which shows failure by an empty list.
 */
#include "tools/agent-package/PackageBuilder.h"

#include "archive/creation/ArchiveCreate.h"
#include "archive/files/FileOpen.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/signature/ArchiveSignature.h"
#include "archive/writing/FileCreate.h"
#include "core/hash/HashSHA1.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace AgentPackage
{
namespace
{
bool ReadFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Turns each pair of digits into one byte in the order written: 0a1f gives 0x0a, 0x1f. Empty text
// succeeds with no bytes, and a carriage return left after whole pairs makes the length odd and is
// refused.
bool ParseHex(const std::string& text, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (text.size() % 2 != 0)
    {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2)
    {
        unsigned value = 0;
        if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &value) != 1)
        {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

// The exec that starts the peer replaces the shell and keeps its pid, so the number written to the
// pid file is the peer's own. Two dirname calls lead from Agent.app/Contents/MacOS up to
// Agent.app.
const char* const kLauncher = R"SH(#!/bin/sh
# Runs the Agent peer beside this script as the Agent of its bundle.
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "$HALVORNE_AGENT_PID_FILE" ]; then echo $$ > "$HALVORNE_AGENT_PID_FILE"; fi
if [ -n "$HALVORNE_AGENT_OUTPUT" ]; then exec >>"$HALVORNE_AGENT_OUTPUT" 2>&1; fi
if [ -n "$HALVORNE_AGENT_CLIENT" ]; then
  exec "$here/halvorne-agent-peer" --bundle "$(dirname "$(dirname "$here")")" --client "$HALVORNE_AGENT_CLIENT" "$@"
fi
exec "$here/halvorne-agent-peer" --bundle "$(dirname "$(dirname "$here")")" "$@"
)SH";
} // namespace

std::string HexOf(const std::vector<std::uint8_t>& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes)
    {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

bool ReadKeyFile(const std::string& path, KeyPair& key, std::string& error)
{
    std::string text;
    if (!ReadFile(path, text))
    {
        error = "cannot read the key file " + path;
        return false;
    }
    std::istringstream lines(text);
    std::vector<std::string> values;
    for (std::string line; std::getline(lines, line);)
    {
        if (!line.empty() && line[0] != '#')
        {
            values.push_back(line);
        }
    }
    // The private exponent must be as long as the modulus because SignArchiveFile passes one
    // length for both; a shorter number needs zero bytes as padding in the file. A refused file
    // may leave key partly filled.
    if (values.size() != 3 || !ParseHex(values[0], key.modulus) || !ParseHex(values[1], key.publicExponent) ||
        !ParseHex(values[2], key.privateExponent) || key.modulus.empty() ||
        key.privateExponent.size() != key.modulus.size())
    {
        error = "the key file " + path + " does not hold a key pair";
        return false;
    }
    return true;
}

Files AgentBundleFiles(const std::string& peerProgram, int version)
{
    std::string program;
    if (!ReadFile(peerProgram, program))
    {
        return {};
    }
    const std::string number = std::to_string(version);
    const std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                              "<key>CFBundleExecutable</key><string>Agent</string>\n"
                              "<key>CFBundleVersion</key><string>1.0.0." + number + "</string>\n"
                              "<key>HalvorneFileVersion</key><string>1.0.0." + number + "</string>\n"
                              "</dict></plist>\n";
    Files files;
    // For version 7 the names start with Agent.app and Agent.7/Agent.app, and both copies hold the
    // same bytes.
    for (const std::string& bundle : {std::string("Agent.app"), "Agent." + number + "/Agent.app"})
    {
        files.emplace_back(bundle + "/Contents/Info.plist", plist);
        files.emplace_back(bundle + "/Contents/MacOS/Agent", kLauncher);
        files.emplace_back(bundle + "/Contents/MacOS/halvorne-agent-peer", program);
    }
    return files;
}

bool WriteArchive(const std::string& path, const Files& files, std::string& error)
{
    ArchiveHandle archive = 0;
    if (!SFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr))
    {
        error = "cannot create the archive " + path;
        return false;
    }
    bool ok = true;
    for (const auto& [name, data] : files)
    {
        HSFILERecord* file = nullptr;
        // The archive calls take sizes as 32-bit numbers, so a larger file is refused before the
        // cast could cut it short.
        if (data.size() > 0xFFFFFFFFu ||
            !SFileCreateFile(archive, name.c_str(), static_cast<Halvorne::u32>(data.size()), 0, &file))
        {
            error = "cannot create " + name + " in the archive";
            ok = false;
            break;
        }
        // An empty file counts as written once it is created. The file is closed before the result
        // is looked at, so a failed write leaves no open file handle behind.
        const bool written =
            data.empty() || SFileWriteFile(file, data.data(), static_cast<Halvorne::u32>(data.size()));
        (void)SFileCloseFile(file);
        if (!written)
        {
            error = "cannot write " + name + " into the archive";
            ok = false;
            break;
        }
    }
    (void)SFileCloseArchive(archive);
    return ok;
}

bool SignArchiveFile(const std::string& path, const KeyPair& key, std::string& error)
{
    std::string bytes;
    if (!ReadFile(path, bytes) || bytes.size() > 0xFFFFFFFFu)
    {
        error = "cannot read the archive " + path;
        return false;
    }
    // The digest covers every byte now in the file, so the archive must be closed and complete
    // before this, and signing again would take the first signature in as data.
    Halvorne::u8 digest[20];
    Halvorne::Hash::SHA1(digest, bytes.data(), static_cast<Halvorne::u32>(bytes.size()));
    std::vector<Halvorne::u8> block;
    if (!MakeSignatureBlock(digest, key.modulus.data(), key.privateExponent.data(),
                            static_cast<Halvorne::u32>(key.modulus.size()), &block))
    {
        error = "cannot sign the archive";
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    out.close();
    if (!out)
    {
        error = "cannot write the signature into " + path;
        return false;
    }
    return true;
}
} // namespace AgentPackage
