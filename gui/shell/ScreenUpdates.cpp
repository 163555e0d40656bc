/*
 * Writes the status, progress and error details into named layers. The bootstrap layers are
 * rewritten on each call, while the error screen is guarded by the last code shown.
 */
#include "gui/shell/ScreenUpdates.h"

#include "bootstrap/catalogues/ErrorPageUrl.h"
#include "gui/strings/StringTable.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Progress.h"

namespace ui
{
void UpdateBootstrapScreen(Screen& screen, const std::string& status, unsigned long long tickMilliseconds,
                           double progress)
{
    // At 1700 ms the division gives 3, so three dots; at 2000 ms it gives 4, which wraps to none.
    if (auto* text = screen.Get<Label>("bootstrap_text"))
    {
        // The dots follow the controller's clock, so pictures taken on a test's clock
        // always show the same count.
        text->text = status + std::string(static_cast<std::size_t>((tickMilliseconds / 500) % 4), '.');
    }
    if (auto* bar = screen.Get<Progress>("bootstrap_progress"))
    {
        bar->percent = progress;
    }
}

ErrorScreenUpdate::ErrorScreenUpdate(std::function<std::string(const std::string&)> localize)
    : m_localize(localize ? std::move(localize) : Bootstrapper::GetLocalizedString)
{
}

bool ErrorScreenUpdate::Update(Screen& screen, const std::string& codeText, const std::string& message,
                               const std::string& locale)
{
    // The code alone is compared: a new message or locale under the same code changes nothing.
    // m_lastShown starts empty, so an empty codeText on a fresh object returns false too.
    if (codeText == m_lastShown)
    {
        return false;
    }
    if (auto* link = screen.Get<Link>("error_link"))
    {
        link->text = Bootstrapper::FormatLocalizedText("%s: %s", {m_localize("Error_Link_Label"), codeText});
        link->url = Bootstrapper::GetErrorPageUrl(locale, codeText);
    }
    if (auto* text = screen.Get<Label>("error_text"))
    {
        text->text = message;
    }
    m_lastShown = codeText;
    return true;
}
} // namespace ui
