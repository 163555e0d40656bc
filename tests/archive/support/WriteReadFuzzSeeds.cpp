// Writes the seed corpus of fuzz/archive/ArchiveReadFuzz.cpp with the test builder: a
// 4-byte prefix (the slice offset and open choice) before each archive.
//   c++ -std=c++20 -I. tests/archive/support/WriteReadFuzzSeeds.cpp <libcore.a> <libplatform.a> -lpthread \
//       -o /tmp/seeds && /tmp/seeds fuzz/corpus/ArchiveRead
#include "tests/archive/support/ArchiveBuilder.h"

#include <cstdio>
#include <string>

using namespace ArchiveTest;

namespace
{
// The prefix and the archive go out as one buffer, so the archive starts at byte 4 of the seed and
// offsets inside it are relative to that byte.
void Write(const std::string& folder, const char* name, std::uint32_t prefix, const Bytes& bytes)
{
    Bytes seed(4, 0);
    Put32(seed, 0, prefix);
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(seed.data(), 1, seed.size(), file) != seed.size())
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
    // The two pieces are 4096 and 10 bytes, 4106 together. That sum is passed below as the second
    // file size, because this file stands at index 1 of files.
    FileSpec sectored{"dir\\sectored.bin", SectoredData({std::string(4096, 's'), std::string(10, 't')})};
    sectored.flags = 0x80000000u | 0x200u;
    FileSpec marker{"gone.txt", ""};
    marker.flags = 0x80000000u | 0x02000000u;
    std::vector<FileSpec> files = {{"readme.txt", "Read me.\n"}, sectored, marker,
                                   {"(listfile)", ListfileOf({"readme.txt", "dir\\sectored.bin", "gone.txt"})}};
    // One row for each file including the attributes file itself, which is added only afterwards:
    // 4 + 1 = 5. Taking files.size() + 1 after the push_back would give one row too many.
    std::vector<FileAttributes> columns(files.size() + 1);
    columns[0].crc = 0x12345678u;
    columns[0].md5[0] = 1;
    files.push_back({"(attributes)", AttributesFile(1 | 4, columns)});
    Write(folder, "sectored.vnq", 7, BuildArchiveWithFileSizes(files, {0, 4106}, Options{}).bytes);
    Options v3;
    v3.version = 3;
    v3.hetBet = true;
    // The listfile line ends in CR LF here, where the other seed takes its text from ListfileOf.
    Write(folder, "het.vnq", 0x400, BuildArchive({{"a\\b.txt", "b"}, {"(listfile)", "a\\b.txt\r\n"}}, v3).bytes);
    return 0;
}
