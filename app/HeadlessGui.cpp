#include "app/HeadlessGui.h"

namespace App
{
void HeadlessGui::ShowUpdateOptions()
{
    m_gui.ShowUpdateOptions();
    m_updateOptions.store(true);
}

void HeadlessGui::SetError(const std::string& codeText, const std::string& message, bool showAsDialog)
{
    m_gui.SetError(codeText, message, showAsDialog);
    m_error.store(true);
}

void HeadlessGui::DisplayInterstitial(const Bootstrapper::InstallFormInfo& info)
{
    m_gui.DisplayInterstitial(info);
    m_interstitial.store(true);
}
} // namespace App
