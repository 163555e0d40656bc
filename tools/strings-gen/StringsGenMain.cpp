// strings-gen <source.txt> <Strings.bin>: compiles the GUI's string texts into the
// bundle's string table, through a temporary name so a failed run leaves the old file.
#include "tools/strings-gen/StringsSource.h"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: strings-gen <source.txt> <Strings.bin>\n");
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    std::ostringstream text;
    text << input.rdbuf();
    StringsGen::StringsSource source;
    std::vector<std::uint8_t> table;
    std::string error;
    if (!input || !StringsGen::ParseSource(text.str(), source, error) || !StringsGen::BuildTable(source, table, error))
    {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.empty() ? "cannot read" : error.c_str());
        return 1;
    }
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
        output.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
        if (!output.flush())
        {
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0)
    {
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
