// catalogue-gen <source.txt> <output.cpp> <symbol>: compiles an error catalogue's text
// source into a C++ file holding its blob. The output is replaced through a temporary
// name, so a failed run leaves the previous file whole.
#include "tools/catalogue-gen/CatalogueSource.h"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: catalogue-gen <source.txt> <output.cpp> <symbol>\n");
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input)
    {
        std::fprintf(stderr, "catalogue-gen: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << input.rdbuf();
    CatalogueGen::CatalogueSource source;
    std::string error;
    if (!CatalogueGen::ParseSource(text.str(), source, error))
    {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const std::string cpp = CatalogueGen::WriteCppSource(CatalogueGen::BuildBlob(source), CatalogueGen::BuildStandIns(source), argv[3]);
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
        output << cpp;
        if (!output.flush())
        {
            std::fprintf(stderr, "catalogue-gen: cannot write %s\n", temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0)
    {
        std::fprintf(stderr, "catalogue-gen: cannot rename %s\n", temporary.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
