#include "base/embed.inc"

ZV_EMBED zv_hall_impulse, "reverb/hall.wav"

ZV_EMBED_END
