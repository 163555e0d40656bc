// Writes the seed corpus of fuzz/archive/ArchiveOpenFuzz.cpp with the test builder:
//   c++ -std=c++20 -I. tests/archive/support/WriteFuzzSeeds.cpp <libcore.a> <libplatform.a> -lpthread \
//       -o /tmp/seeds && /tmp/seeds fuzz/corpus/ArchiveOpen
#include "tests/archive/support/ArchiveBuilder.h"

#include <cstdio>
#include <string>

using namespace ArchiveTest;

namespace
{
// A failed open or a short write is printed through perror and the run goes on, so one bad path
// does not keep the other seeds from being written.
void Write(const std::string& folder, const char* name, const Bytes& bytes)
{
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    // The null test comes first, so fwrite is not reached without a stream; a count below
    // bytes.size() takes the same branch.
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    {
        std::perror(path.c_str());
    }
    if (file != nullptr)
    {
        std::fclose(file);
    }
}
} // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : ".";
    const std::vector<FileSpec> files = {{"readme.txt", "hello"}, {"bin\\tool", "tool", 0x407, 1, 0x80000100u},
                                         {"data\\0", "zero"},     {"(listfile)", "readme.txt\nbin\\tool\ndata\\0\n"}};
    // One archive for each version from 0 to 3 with the same files; hetBet is set just for version
    // 3 and hiBlock just for version 1.
    for (std::uint32_t version = 0; version <= 3; ++version)
    {
        Options o;
        o.version = version;
        o.hetBet = version == 3;
        o.hiBlock = version == 1;
        Write(folder, ("v" + std::to_string(version) + ".vnq").c_str(), BuildArchive(files, o).bytes);
    }
    Options chunked;
    chunked.version = 3;
    chunked.hetBet = true;
    chunked.rawChunkSize = 64;
    Write(folder, "v3-chunked.vnq", BuildArchive(files, chunked).bytes);
    // The archive is appended straight behind the prefix bytes, so it does not start at offset 0
    // of this seed.
    Bytes user = UserDataPrefix(100, 512);
    const Bytes archive = BuildArchive(files, Options{}).bytes;
    user.insert(user.end(), archive.begin(), archive.end());
    Write(folder, "userdata.vnq", user);
    Bytes twice = archive;
    // Pads the first copy with zeros to the next multiple of 512, so that the second copy starts
    // on such a boundary: 700 bytes become (700 + 511) / 512 * 512 = 1024, while 1024 stay 1024.
    twice.resize((twice.size() + 511) / 512 * 512, 0);
    twice.insert(twice.end(), archive.begin(), archive.end());
    Write(folder, "two.vnq", twice);
    // An empty listfile, read for the in-memory HET build: a zero-length copy.
    Write(folder, "empty-listfile.vnq", BuildArchive({{"readme.txt", "hello"}, {"(listfile)", ""}}, Options{}).bytes);
    return 0;
}
