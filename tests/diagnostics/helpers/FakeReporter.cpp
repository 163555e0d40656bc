// Stands in for the error-reporter application: records the arguments it was started
// with, one per line, in the file named by HALVORNE_FAKE_REPORTER_OUT (through a
// temporary name, so a reader sees it whole). With HALVORNE_FAKE_REPORTER_IDS it first
// records the user and group ids it runs with ("<real uid> <effective uid> <real gid>
// <effective gid> <supplementary groups>") in that file, the same way.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
bool WriteIds(const char* out)
{
    const std::string temporary = std::string(out) + ".temp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr)
    {
        return false;
    }
    std::fprintf(file, "%u %u %u %u %d\n", getuid(), geteuid(), getgid(), getegid(), getgroups(0, nullptr));
    std::fclose(file);
    return std::rename(temporary.c_str(), out) == 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (const char* ids = std::getenv("HALVORNE_FAKE_REPORTER_IDS"))
    {
        if (!WriteIds(ids))
        {
            return 5;
        }
    }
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
