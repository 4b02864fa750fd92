/*
 * Returns the bytes between the start and end markers of the embedded impulse.
 */
#include "audio/hall_impulse.h"

#include "base/embedded.h"

ZV_DECLARE_EMBEDDED(zv_hall_impulse)

namespace audio {

std::span<const uint8_t> hall_impulse_bytes() {
    return util::embedded_bytes(zv_hall_impulse_start, zv_hall_impulse_end);
}

}  // namespace audio
