// Stands in for the error-reporter application: records the arguments it was started
// with, one per line, in the file named by HALVORNE_FAKE_REPORTER_OUT (through a
// temporary name, so a reader sees it whole).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const char* out = std::getenv("HALVORNE_FAKE_REPORTER_OUT");
    if (out == nullptr)
    {
        return 2;
    }
    const std::string temporary = std::string(out) + ".temp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr)
    {
        return 3;
    }
    for (int i = 0; i < argc; ++i)
    {
        std::fprintf(file, "%s\n", argv[i]);
    }
    std::fclose(file);
    return std::rename(temporary.c_str(), out) == 0 ? 0 : 4;
}
