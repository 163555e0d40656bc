// Named detached threads of the URL downloads.
#include "core/UrlThreadStart.h"

#include <pthread.h>

#include <cstring>
#include <thread>

namespace Halvorne::URL::Detail
{
bool StartNamedThread(int (*entry)(void*), void* argument, const char* name)
{
    try
    {
        std::thread thread([entry, argument, name] {
            char kernelName[16]; // the kernel keeps 15 bytes of a name
            std::strncpy(kernelName, name, sizeof kernelName - 1);
            kernelName[sizeof kernelName - 1] = '\0';
            pthread_setname_np(pthread_self(), kernelName);
            (void)entry(argument);
        });
        thread.detach();
        return true;
    }
    catch (...)
    {
        return false;
    }
}
} // namespace Halvorne::URL::Detail
