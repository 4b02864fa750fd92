// The settings column: its controls and their hit regions are not built yet, so it
// draws nothing beyond the window background and appends no region.

#include "ui/app.h"

namespace ui {

void App::paint_settings_panel(Canvas&, bool, const PanelLayout&) {}

}  // namespace ui
