/*
 * Turns an install type into static text that callers must not free.
 */
#include "agent/records/LocalRequestInfo.h"

namespace Agent
{
const char* GetInstallTypeName(InstallType type)
{
    return type == INSTALL_TYPE_DISK ? "disk" : "torrent";
}
} // namespace Agent
