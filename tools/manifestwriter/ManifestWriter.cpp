// Remote layouts and manifests of content folders.
#include "tools/manifestwriter/ManifestWriter.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ManifestWriter
{
// Turns a source folder into the files a content server would hold, plus a manifest describing
// them. WriteFolder drives the rest: it lists and sorts the files, passes each one's bytes through
// RemoteFiles, which builds the blocked stream and cuts it into parts, and writes the results.
// SpoilDigest can damage one digest between cutting and writing. ManifestText runs last because it
// needs the sizes gathered on the way, and the manifest's file name is the MD5 of that finished
// text.
std::string Md5Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
    {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

std::string BlockedStream(const std::string& data, int md5size)
{
    // Without a block size the data passes through with no digests, which also keeps the loop
    // below from running with a step of zero.
    if (md5size <= 0)
    {
        return data;
    }
    std::string stream;
    for (size_t at = 0; at < data.size(); at += static_cast<size_t>(md5size))
    {
        // substr stops at the end of the data, so the last block may be short: 10 bytes with
        // md5size 4 give blocks of 4, 4 and 2, and a stream of 10 + 3 * 32 = 106 bytes.
        const std::string block = data.substr(at, static_cast<size_t>(md5size));
        stream += block;
        stream += Md5Hex(block);
    }
    return stream;
}

std::vector<std::pair<std::string, std::string>> RemoteFiles(const std::string& name, const std::string& data,
                                                             const Layout& layout)
{
    const std::string stream = BlockedStream(data, layout.md5size);
    if (layout.md5size <= 0 || layout.splitsize <= 0)
    {
        return {{name, stream}};
    }
    // A part holds splitsize data bytes plus 32 digest characters for each whole block in them:
    // md5size 4 and splitsize 8 give 8 + 2 * 32 = 72. Parts begin on block boundaries only when
    // splitsize is a multiple of md5size.
    const size_t part = static_cast<size_t>(layout.splitsize) +
                        static_cast<size_t>(layout.splitsize / layout.md5size) * 32;
    std::vector<std::pair<std::string, std::string>> files;
    // An empty stream yields no parts here, whereas the unsplit case above still returns one empty
    // file.
    for (size_t at = 0, n = 0; at < stream.size(); at += part, ++n)
    {
        files.emplace_back(name + "." + std::to_string(n), stream.substr(at, part));
    }
    return files;
}

void SpoilDigest(std::string& stream, int md5size, std::uint64_t block)
{
    const std::uint64_t start = block * (static_cast<std::uint64_t>(md5size) + 32);
    // A block number past the end leaves the stream unchanged, and the subtraction below cannot
    // wrap around.
    if (start + 32 >= stream.size())
    {
        return;
    }
    // The last block may be shorter than md5size.
    const std::uint64_t data = std::min<std::uint64_t>(static_cast<std::uint64_t>(md5size), stream.size() - start - 32);
    const std::uint64_t at = start + data;
    // The first digit of the digest is replaced by a different one, so the digest stays
    // well-formed hexadecimal but no longer matches its block.
    stream[at] = stream[at] == '0' ? '1' : '0';
}

std::string ManifestText(const std::vector<std::pair<std::string, std::uint64_t>>& files, const Options& options)
{
    std::ostringstream text;
    text << "version=" << options.version << "\r\n";
    const bool blocked = options.layout.md5size > 0;
    if (blocked)
    {
        text << "transport=blocks\r\n\tmd5size=" << options.layout.md5size << "\r\n\tsplitsize="
             << options.layout.splitsize << "\r\n";
    }
    for (const auto& [name, location] : options.servers)
    {
        text << "server=" << name << "\r\n\tlocation=" << location << "\r\n";
    }
    text << "serverpath=" << options.serverPathName << "\r\n\tpath=" << options.serverPath << "\r\n";
    for (const auto& [name, size] : files)
    {
        text << "file=" << name << "\r\n\tname=" << name << "\r\n\tsize=" << size << "\r\n\tpath="
             << options.serverPathName << "\r\n";
        if (blocked)
        {
            text << "\ttransportitem=blocks\r\n";
        }
    }
    return text.str();
}

namespace
{
bool WriteBytes(const std::filesystem::path& path, const std::string& bytes, std::string& error)
{
    // The result of creating the folders is not checked by itself; if the folder is missing, the
    // open fails and the stream test below reports it.
    std::error_code code;
    std::filesystem::create_directories(path.parent_path(), code);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
    {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}
} // namespace

bool WriteFolder(const std::string& source, const std::string& out, const Options& options, std::string& manifestName,
                 std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code code;
    std::vector<std::string> names;
    // A failed increment sets code and ends the loop, so the check after it tells an error from a
    // finished listing.
    for (fs::recursive_directory_iterator it(source, code), end; !code && it != end; it.increment(code))
    {
        if (it->is_regular_file())
        {
            names.push_back(fs::relative(it->path(), source).generic_string());
        }
    }
    if (code)
    {
        error = "cannot list " + source + ": " + code.message();
        return false;
    }
    // Directory iteration has no fixed order. Sorting makes the manifest text, and so its MD5 file
    // name, repeatable for the same content and options.
    std::sort(names.begin(), names.end());
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (const std::string& name : names)
    {
        std::ifstream in(fs::path(source) / name, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The manifest carries the plain size, without the digests added to the remote files.
        files.emplace_back(name, data.size());
        std::vector<std::pair<std::string, std::string>> remote = RemoteFiles(name, data, options.layout);
        // Only block 0 of the first part is spoiled; an empty file that was split has no part to
        // spoil.
        if (name == options.wrongDigestFile && options.layout.md5size > 0 && !remote.empty())
        {
            SpoilDigest(remote.front().second, options.layout.md5size, 0);
        }
        for (const auto& [remoteName, bytes] : remote)
        {
            if (!WriteBytes(fs::path(out) / options.serverPath / remoteName, bytes, error))
            {
                return false;
            }
        }
    }
    const std::string text = ManifestText(files, options);
    manifestName = "manifest-" + Md5Hex(text) + ".txt";
    return WriteBytes(fs::path(out) / manifestName, text, error);
}
} // namespace ManifestWriter
