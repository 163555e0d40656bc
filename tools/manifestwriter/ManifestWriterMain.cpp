// halvorne-manifestwriter: lays out a content folder for streaming storage (README.md).
#include "tools/manifestwriter/ManifestWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Reads the command line into Options, has WriteFolder do the work, and prints the manifest's file
// name on standard output. Number and Pair check the option values, and a value either rejects
// ends in Usage. Exit status is 2 for a bad command line, 1 when writing the layout fails and 0 on
// success.
int Usage()
{
    std::fprintf(stderr, "usage: halvorne-manifestwriter --source <dir> --out <dir> [--md5size <n>] [--splitsize <n>]\n"
                         "       [--server <name>=<location>]... [--serverpath <name>=<path>] [--wrong-digest <file>]\n"
                         "       [--version <n>]\n");
    return 2;
}

bool Number(const char* text, int& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Rejects empty text, trailing characters and negatives; the upper bound of 1 << 30 keeps the
    // cast to int lossless.
    if (end == text || *end != '\0' || value < 0 || value > 1 << 30)
    {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

bool Pair(const std::string& text, std::string& name, std::string& value)
{
    // The split is at the first '=', so the value may contain more of them or be empty: "a=b=c"
    // gives "a" and "b=c". An empty name is refused.
    const size_t equal = text.find('=');
    if (equal == std::string::npos || equal == 0)
    {
        return false;
    }
    name = text.substr(0, equal);
    value = text.substr(equal + 1);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    ManifestWriter::Options options;
    std::string source;
    std::string out;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        // Every option takes a value, so one standing last is an error.
        if (i + 1 >= argc)
        {
            return Usage();
        }
        const char* value = argv[++i];
        std::string name;
        std::string text;
        if (option == "--source")
        {
            source = value;
        }
        else if (option == "--out")
        {
            out = value;
        }
        else if (option == "--md5size" || option == "--splitsize" || option == "--version")
        {
            int& field = option == "--md5size"     ? options.layout.md5size
                         : option == "--splitsize" ? options.layout.splitsize
                                                   : options.version;
            if (!Number(value, field))
            {
                return Usage();
            }
        }
        else if (option == "--server" && Pair(value, name, text))
        {
            options.servers.emplace_back(name, text);
        }
        else if (option == "--serverpath" && Pair(value, name, text))
        {
            options.serverPathName = name;
            options.serverPath = text;
        }
        else if (option == "--wrong-digest")
        {
            options.wrongDigestFile = value;
        }
        else
        {
            return Usage();
        }
    }
    if (source.empty() || out.empty() || options.layout.md5size < 0 || options.layout.splitsize < 0)
    {
        return Usage();
    }
    std::string manifest;
    std::string error;
    if (!ManifestWriter::WriteFolder(source, out, options, manifest, error))
    {
        std::fprintf(stderr, "halvorne-manifestwriter: %s\n", error.c_str());
        return 1;
    }
    // Errors go to standard error, so standard output holds just this name and a calling script
    // can capture it.
    std::printf("%s\n", manifest.c_str());
    return 0;
}
