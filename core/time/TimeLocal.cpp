// The local-time offset and the conversions between UTC and local time values.
#include "core/time/Time.h"

#include "core/time/TimeArithmetic.h"

#include <time.h>

namespace Halvorne::Time
{
i64 GetLocalOffsetAt(u64 time)
{
    const time_t moment = static_cast<time_t>(ToUnixTime(time));
    tm local{};
    if (localtime_r(&moment, &local) == nullptr)
    {
        return 0;
    }
    // The zone's own offset: subtracting broken-down local and UTC fields goes wrong
    // by a day when the two fall in different years and one of them is a leap year.
    return static_cast<i64>(local.tm_gmtoff) * Detail::kNanosecondsPerSecond;
}

i64 GetLocalOffset()
{
    return GetLocalOffsetAt(FromUnixTime(static_cast<i64>(::time(nullptr))));
}

u64 UTCToLocal(u64 time)
{
    return time + static_cast<u64>(GetLocalOffset());
}

u64 LocalToUTC(u64 time)
{
    return time - static_cast<u64>(GetLocalOffset());
}
} // namespace Halvorne::Time
