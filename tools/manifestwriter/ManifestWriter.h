#pragma once
// Lays out content the way streaming storage fetches it from content servers: each
// file as a stream of MD5 blocks (M data bytes followed by the 32 hexadecimal digits of
// their MD5, the last block shorter), cut into parts "<name>.<n>" of S data bytes, and
// a manifest naming every file, the servers, the server path and the transport, stored
// as "manifest-<md5 of its text>.txt" so that a download can check it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ManifestWriter
{
struct Layout
{
    int md5size = 0;   // 0: files are stored plainly
    int splitsize = 0; // 0: one remote file per file
};

// Lower-case hexadecimal MD5 of the bytes.
std::string Md5Hex(const std::string& data);
// The data followed block by block by their digests; md5size 0 gives the data.
std::string BlockedStream(const std::string& data, int md5size);
// The remote files of one file: {name, bytes}, "<name>.<n>" when split.
std::vector<std::pair<std::string, std::string>> RemoteFiles(const std::string& name, const std::string& data,
                                                             const Layout& layout);
// Changes one digit of the digest of data block `block` in a blocked stream.
void SpoilDigest(std::string& stream, int md5size, std::uint64_t block);

struct Options
{
    Layout layout;
    std::vector<std::pair<std::string, std::string>> servers; // {name, location}
    std::string serverPathName = "content";
    std::string serverPath;      // the folder below the servers, e.g. "v1/" (may be empty)
    std::string wrongDigestFile; // a file (relative name) whose first part gets one wrong digest
    int version = 2;
};

// The manifest text for files {relative name, size}.
std::string ManifestText(const std::vector<std::pair<std::string, std::uint64_t>>& files, const Options& options);

// Every regular file below source (in name order) is laid out under out/<serverPath>,
// and the manifest is written to out; manifestName gets its file name. False with a
// message on failure.
bool WriteFolder(const std::string& source, const std::string& out, const Options& options, std::string& manifestName,
                 std::string& error);
} // namespace ManifestWriter
