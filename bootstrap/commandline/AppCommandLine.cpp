/*
 * Binds each option name to its field in m_values and keeps the resulting argument object in a
 * public member, through which the option is reached later.
 */
#include "bootstrap/commandline/AppCommandLine.h"

namespace Bootstrapper
{
AppCommandLine::AppCommandLine()
{
    Values& v = m_values;
    gamepath = Register("gamepath", &v.gamepath);
    game = Register("game", &v.game);
    installlocale = Register("installlocale", &v.installlocale);
    installregion = Register("installregion", &v.installregion);
    majorinstallver = Register("majorinstallver", &v.majorinstallver);
    diskinstall = Register("diskinstall", &v.diskinstall);
    encrypted = Register("encrypted", &v.encrypted);
    install = Register("install", &v.install);
    torrentinstall = Register("torrentinstall", &v.torrentinstall);
    setlanguage = Register("setlanguage", &v.setlanguage);
    setregion = Register("setregion", &v.setregion);
    codrelpath = Register("codrelpath", &v.codrelpath);
    // These two option names contain a hyphen, so they differ from their member names; the string
    // given here is the name registered.
    detectedCountry = Register("detected-country", &v.detectedCountry);
    detectedRegion = Register("detected-region", &v.detectedRegion);
}
} // namespace Bootstrapper
