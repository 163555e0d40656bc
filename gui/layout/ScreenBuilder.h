#pragma once
// Builds a screen's layers from the text of a JSON layout:
//
//   {"screen": [ {"frame": {"bounds": [0, 0, 600, 400], "box": [0, 0, 600, 40]}},
//                {"button": {"id": "install_button", "action": "install", ...}}, ... ]}
//
// Each element is an object whose first member names the type and holds the
// properties. Elements that are no objects, types the loader does not know and members
// after the first create nothing; a key that is missing or of another kind counts as
// absent. Coordinates stay as the layout writes them (top-down); LoadScreen flips them.

#include "gui/widgets/RadioButtonPanel.h"
#include "gui/widgets/Screen.h"

#include <map>
#include <string>
#include <vector>

namespace ui
{
// Appends the layers of the layout text to the screen and links checkboxes and radio
// buttons to the selectors they name. False, with no layers added, when the text does
// not parse or its root is no object with a "screen" array (the reason is logged).
bool BuildScreen(Screen& screen, const std::string& text);

// Creates one radio button per value from the panel's template, grouped by the panel's
// selector, labelled names[value] (else the value), registered in the screen under the
// value, and laid out in a grid from the panel's origin. Gives the buttons in order.
std::vector<RadioButton*> FillRadioButtonPanel(Screen& screen, RadioButtonPanel& panel,
                                               const std::vector<std::string>& values,
                                               const std::map<std::string, std::string>& names);

// How many buttons of width w fit in a row of the panel: the integer part of
// (padding + panel width) / (w + padding), 0 when that is no positive finite number
// (a template of no width), at most count.
[[nodiscard]] std::size_t PanelColumns(float panelWidth, float buttonWidth, float padding, std::size_t count);
} // namespace ui
