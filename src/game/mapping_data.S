#include "base/embed.inc"
ZV_EMBED zv_default_mapping, "mapping.json"
ZV_EMBED_END
