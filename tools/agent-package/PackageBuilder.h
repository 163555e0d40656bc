#pragma once
// Builds Agent packages: a VNQ archive written with the archive library's own writer,
// holding the Agent bundle (Agent.app and the versioned copy Agent.<N>/Agent.app that
// the Agent folder scan counts), signed with a key pair's private half so that the
// program's signature check (with the public half as its setting) accepts it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace AgentPackage
{
using Files = std::vector<std::pair<std::string, std::string>>; // {archive name, bytes}

struct KeyPair
{
    std::vector<std::uint8_t> modulus;         // little-endian
    std::vector<std::uint8_t> publicExponent;  // little-endian
    std::vector<std::uint8_t> privateExponent; // little-endian, as long as the modulus
};

// A key file: lines of hexadecimal digits (modulus, public, private exponent, each of
// little-endian bytes); lines starting with '#' are comments.
bool ReadKeyFile(const std::string& path, KeyPair& key, std::string& error);
std::string HexOf(const std::vector<std::uint8_t>& bytes);

// The Agent bundle around the Agent peer's program: Contents/MacOS/Agent is a launcher
// that runs the program beside it with its bundle (and the client program named by
// HALVORNE_AGENT_CLIENT, writing its pid to HALVORNE_AGENT_PID_FILE when set);
// Info.plist carries HalvorneFileVersion 1.0.0.<version>. Both copies.
Files AgentBundleFiles(const std::string& peerProgram, int version);

// A new archive at path (which must not exist) holding the files.
bool WriteArchive(const std::string& path, const Files& files, std::string& error);
// Appends the strong signature of the archive file's bytes.
bool SignArchiveFile(const std::string& path, const KeyPair& key, std::string& error);
} // namespace AgentPackage
