#include "base/embed.inc"

ZV_EMBED zv_instrument_icons, "icons/instruments.bgra"

ZV_EMBED_END
