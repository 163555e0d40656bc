// halvorne-agent-package: the Agent package for the content server (README.md).
#include "tools/agent-package/PackageBuilder.h"
#include "tools/manifestwriter/ManifestWriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace
{
// Returns the exit status 2, so that a caller can tell wrong usage from a failed step, which gives
// 1.
int Usage()
{
    std::cerr << "usage: halvorne-agent-package --agent-peer <program> --version <n> --key <key file>\n"
                 "                              --package-dir <dir> --out <content dir> --server <location>\n"
                 "                              [--serverpath <path>] [--flip-byte <offset>]\n";
    return 2;
}

// Changes the lowest bit of one byte, so 0x41 becomes 0x40, and leaves the file's length alone. An
// offset at or past the end reads nothing and gives false.
bool FlipByte(const std::string& path, long offset)
{
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    char byte = 0;
    file.seekg(offset);
    if (!file.get(byte))
    {
        return false;
    }
    // Reading moved the position on by one; without this seek the next byte would be overwritten.
    file.seekp(offset);
    file.put(static_cast<char>(byte ^ 0x01));
    return static_cast<bool>(file);
}
} // namespace

int main(int argc, char** argv)
{
    std::string peer, key, packageDir, out, server, serverPath = "agent/";
    int version = 0;
    long flip = -1;
    // Options come in pairs of name and value. A name left without its value ends the loop unseen
    // and makes argc even, which the check below refuses.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--agent-peer") peer = value;
        else if (option == "--version") version = std::atoi(value.c_str());
        else if (option == "--key") key = value;
        else if (option == "--package-dir") packageDir = value;
        else if (option == "--out") out = value;
        else if (option == "--server") server = value;
        else if (option == "--serverpath") serverPath = value;
        else if (option == "--flip-byte") flip = std::atol(value.c_str());
        else return Usage();
    }
    // A version that is no number becomes 0 through atoi and is refused here along with missing
    // options.
    if (argc % 2 == 0 || peer.empty() || version <= 0 || key.empty() || packageDir.empty() || out.empty() ||
        server.empty())
    {
        return Usage();
    }
    std::string error;
    AgentPackage::KeyPair pair;
    if (!AgentPackage::ReadKeyFile(key, pair, error))
    {
        std::cerr << error << "\n";
        return 1;
    }
    const AgentPackage::Files files = AgentPackage::AgentBundleFiles(peer, version);
    if (files.empty())
    {
        std::cerr << "cannot read the Agent peer " << peer << "\n";
        return 1;
    }
    std::filesystem::create_directories(packageDir);
    const std::string package = packageDir + "/SetupOSX.vnq";
    // WriteArchive needs a path where nothing exists, so a package from an earlier run goes first.
    std::filesystem::remove(package);
    if (!AgentPackage::WriteArchive(package, files, error) || !AgentPackage::SignArchiveFile(package, pair, error))
    {
        std::cerr << error << "\n";
        return 1;
    }
    // The flip follows the signing, so the signature still belongs to the unchanged bytes.
    if (flip >= 0 && !FlipByte(package, flip))
    {
        std::cerr << "cannot flip the byte at " << flip << "\n";
        return 1;
    }
    // The manifest comes last, when the package has its final bytes.
    ManifestWriter::Options options;
    options.servers = {{"content", server}};
    options.serverPath = serverPath;
    std::string manifest;
    if (!ManifestWriter::WriteFolder(packageDir, out, options, manifest, error))
    {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << manifest << "\n";
    return 0;
}
