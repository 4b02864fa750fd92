#include "base/utf8.h"
#include "midi/midi_devices.h"

namespace midi {

std::string product_name_from_utf16(const char16_t* units, size_t max_units) {
    std::string out;
    size_t i = 0;
    while (i < max_units && units[i] != 0) {
        const char16_t unit = units[i++];
        if (unit >= 0xD800 && unit <= 0xDBFF && i < max_units && units[i] >= 0xDC00 &&
            units[i] <= 0xDFFF) {
            const char16_t low = units[i++];
            util::append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (low - 0xDC00));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            util::append_utf8(out, util::REPLACEMENT_CHARACTER);
        } else {
            util::append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace midi
