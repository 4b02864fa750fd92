// The instrument-volume overlay: its controls and their hit regions are not built yet, so it
// draws nothing beyond the window background and appends no region.

#include "ui/app.h"

namespace ui {

void App::paint_instrument_volumes(Canvas&, bool, RectF) {}

}  // namespace ui
