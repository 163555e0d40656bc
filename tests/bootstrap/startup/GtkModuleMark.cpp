// A GTK module for the elevated runs' tests, as a user would have GTK load one of theirs
// (GTK_MODULES, or the display's own settings): once loaded it appends the effective
// user it runs as, one number a line, to the file HALVORNE_TEST_GTK_MODULE_MARK names.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

extern "C" __attribute__((visibility("default"))) void gtk_module_init(int*, char***);

extern "C" void gtk_module_init(int*, char***)
{
    const char* mark = std::getenv("HALVORNE_TEST_GTK_MODULE_MARK");
    if (mark == nullptr)
    {
        return;
    }
    if (std::FILE* out = std::fopen(mark, "a"))
    {
        std::fprintf(out, "%u\n", static_cast<unsigned>(::geteuid()));
        std::fclose(out);
    }
}
