#pragma once
// Where the desktop keeps its proxy auto-configuration URL: GNOME's settings
// "org.gnome.system.proxy" (mode 'auto' with its "autoconfig-url"), read with the
// gsettings tool. The tool is looked for in the absolute folders of PATH only, gets a
// fixed argument list and a bounded time, and its answer is read strictly; a missing or
// failing tool just means that the desktop names no script.

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace Halvorne::Proxy
{
// A string as gsettings prints it: quoted with ' or ", with backslash escapes
// (\\ \' \" \a \b \f \n \r \t \v \uXXXX \UXXXXXXXX), blanks around it allowed. False
// for anything else (another type, an unknown escape, text after the closing quote).
[[nodiscard]] bool ReadSettingText(std::string_view printed, std::string* value);

// The desktop's auto-configuration URL, or empty when the desktop's proxy mode is not
// 'auto' or the settings cannot be read within the bound (both questions together) or
// before abortAfter (AbortDeadline.h) has passed.
[[nodiscard]] std::string DesktopAutoConfigurationUrl(std::chrono::milliseconds bound,
                                                      const std::atomic<long long>* abortAfter = nullptr);
} // namespace Halvorne::Proxy
