#pragma once
// What the two overlay cards (instrument volumes, key-map editor) draw alike:
// the card itself and its text buttons.

#include <string_view>

#include "ui/app.h"

namespace ui {

// The card and its border over the whole canvas; leaves the clip at the
// card's inner area.
void paint_overlay_card(Canvas& target, RectF overlay, RectF inner, float s);

// A text button of the card, lit while its target is hot.
void paint_overlay_button(Canvas& target, const App& app, RectF rect, std::string_view label,
                          HitKind kind, float s);

}  // namespace ui
