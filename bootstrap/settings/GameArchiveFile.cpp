#include "bootstrap/settings/GameArchiveFile.h"

namespace Bootstrapper
{
bool LoadGameArchiveFile(const std::string&, const char*, std::string&)
{
    return false;
}
} // namespace Bootstrapper
