#pragma once
// The program's worker behind BootstrapControl: the bootstrap application's own
// Bootstrap over the run's Locator (from the command line and the running bundle).

#include "gui/controller/BootstrapControl.h"

namespace Bootstrapper
{
[[nodiscard]] std::unique_ptr<BootstrapControl> MakeWorkerBootstrap(GuiInterface& gui);
} // namespace Bootstrapper
