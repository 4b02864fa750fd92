#pragma once
// The GDI object behind a font made by the Windows text backend, for tests
// that check its lifetime.

#include "ui/text_surface.h"

namespace ui {

void* native_font_handle(const PlatformFont& font);

}  // namespace ui
