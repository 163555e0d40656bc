#pragma once
// Static storage for the logging library's process-wide state: constant-initialised,
// and never destroyed, so threads that still log while static destructors run at exit
// meet valid objects.

namespace wynd::log::Detail
{
template <typename T>
union NoDestroy
{
    constexpr NoDestroy() : value() {}
    ~NoDestroy() {}
    T value;
};
} // namespace wynd::log::Detail
