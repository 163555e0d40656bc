// halvorne-client-stub: stands in for the desktop client the Agent starts for a game
// session. Appends its arguments, one per line and then a blank line, to the file named
// by HALVORNE_CLIENT_STUB_LOG (when set), and exits.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* log = std::getenv("HALVORNE_CLIENT_STUB_LOG");
    if (log == nullptr)
    {
        return 0;
    }
    FILE* file = std::fopen(log, "a");
    if (file == nullptr)
    {
        return 1;
    }
    for (int i = 1; i < argc; ++i)
    {
        std::fprintf(file, "%s\n", argv[i]);
    }
    std::fprintf(file, "\n");
    return std::fclose(file) == 0 ? 0 : 1;
}
