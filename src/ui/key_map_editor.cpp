// The key-map editor: its controls and their hit regions are not built yet, so it
// draws nothing beyond the window background and appends no region.

#include "ui/app.h"

namespace ui {

void App::paint_key_map_editor(Canvas&, bool, RectF) {}

}  // namespace ui
