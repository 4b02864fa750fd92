// The players panel: its controls and their hit regions are not built yet, so it
// draws nothing beyond the window background and appends no region.

#include "ui/app.h"

namespace ui {

void App::paint_players_panel(Canvas&, bool, const PanelLayout&) {}

}  // namespace ui
