#pragma once
// What the shell writes into the bootstrap and error screens on every tick: the status
// text with its animated dots and the progress bar, and the error screen's link and
// message, rebuilt only when the error changes.

#include "gui/widgets/Screen.h"

#include <functional>
#include <string>

namespace ui
{
// "bootstrap_text" = status followed by (tickMilliseconds / 500) mod 4 dots (zero to
// three, changing every half second); "bootstrap_progress" = progress (0..1). Layers the
// screen lacks are left out.
void UpdateBootstrapScreen(Screen& screen, const std::string& status, unsigned long long tickMilliseconds,
                           double progress);

class ErrorScreenUpdate
{
public:
    // localize: the string table's lookup (GetLocalizedString unless a test gives one).
    explicit ErrorScreenUpdate(std::function<std::string(const std::string&)> localize = {});

    // Nothing when codeText is the code shown last. Otherwise "error_link" reads
    // "<Error_Link_Label>: <code>" and leads to the code's error page in the locale,
    // "error_text" = message, and codeText becomes the code shown. True when it
    // rebuilt the screen.
    bool Update(Screen& screen, const std::string& codeText, const std::string& message,
                const std::string& locale);

    [[nodiscard]] const std::string& LastShownCode() const { return m_lastShown; }

private:
    std::function<std::string(const std::string&)> m_localize;
    std::string m_lastShown;
};
} // namespace ui
