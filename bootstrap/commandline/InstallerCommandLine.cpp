/*
 * Binds the option names to the members of m_values and keeps the formatters that a caller may
 * hand to SetArgument. Parsing then writes straight into m_values, which GetValues reads from the
 * global instance.
 */
#include "bootstrap/commandline/InstallerCommandLine.h"

namespace Bootstrapper
{
InstallerCommandLine::InstallerCommandLine()
{
    RegisterOptions();
}

// The base is default-constructed, not copied, because its formatters point at other's fields.
// RegisterOptions must run before CopyGivenFrom, which takes over just the names it finds
// registered.
InstallerCommandLine::InstallerCommandLine(const InstallerCommandLine& other) : CommandLine(), m_values(other.m_values)
{
    RegisterOptions();
    CopyGivenFrom(other);
}

InstallerCommandLine& InstallerCommandLine::Instance()
{
    static InstallerCommandLine instance;
    return instance;
}

void InstallerCommandLine::RegisterOptions()
{
    Values& v = m_values;
    Register("agentdir", &v.agentdir);
    Register("agenterror", &v.agenterror);
    Register("wynddir", &v.wynddir);
    Register("clientdir", &v.clientdir);
    Register("crashdelay", &v.crashdelay);
    Register("error", &v.error);
    Register("forceupdate", &v.forceupdate);
    Register("game", &v.game);
    Register("gamepath", &v.gamepath);
    // Shares its field with "locale" below: whichever is parsed last sets the value, and when both
    // were given, both are passed on with it.
    Register("lang", &v.locale);
    Register("patchurl", &v.patchurl);
    Register("setupdir", &v.setupdir);
    Register("selectlang", &v.selectlang);
    Register("transport", &v.transport);
    Register("launch", &v.launch);
    cmdver = Register("cmdver", &v.cmdver);
    elevated = Register("elevated", &v.elevated);
    latestversion = Register("latestversion", &v.latestversion);
    locale = Register("locale", &v.locale);
    mediadir = Register("mediadir", &v.mediadir);
    metadata = Register("metadata", &v.metadata);
    mfilurl = Register("mfilurl", &v.mfilurl);
    mode = Register("mode", &v.mode);
    processpath = Register("processpath", &v.processpath);
    region = Register("region", &v.region);
    session = Register("session", &v.session);
    codrelpath = Register("codrelpath", &v.codrelpath);
}
} // namespace Bootstrapper
