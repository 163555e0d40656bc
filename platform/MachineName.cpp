// The machine's name from gethostname.
#include "platform/MachineName.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace Halvorne::Platform
{
bool GetMachineName(char* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
    {
        return false;
    }
    buffer[0] = '\0';
    // gethostname need not terminate a cut name; read into room of our own.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
    {
        return false;
    }
    const std::size_t length = std::strlen(name);
    const std::size_t kept = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, name, kept);
    buffer[kept] = '\0';
    return true;
}
} // namespace Halvorne::Platform
