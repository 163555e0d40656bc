#pragma once
// The overall progress of a zone's own fraction: zone z runs from T[z] to T[z+1], and
// the status line each zone shows.

namespace Bootstrapper
{
// T[zone] + (T[zone+1] - T[zone]) * fraction in single precision, for zones 0 to 14 (the
// two "_START" zones run from 1 down to 0). False, progress untouched, for a zone
// outside the table.
[[nodiscard]] bool ZoneProgress(int zone, float fraction, float& progress);
// The string key of the zone's status line; "" for the zones without one (0, 6, 9);
// null above 13 (the status line stays as it is) and below 0.
[[nodiscard]] const char* ZoneStatusKey(int zone);
} // namespace Bootstrapper
