#include "ui/icons.h"

#include "base/embedded.h"

ZV_DECLARE_EMBEDDED(zv_instrument_icons)
ZV_DECLARE_EMBEDDED(zv_program_icon)

namespace ui {

std::span<const uint8_t> instrument_icons() {
    return util::embedded_bytes(zv_instrument_icons_start, zv_instrument_icons_end);
}

std::span<const uint8_t> program_icon_argb() {
    return util::embedded_bytes(zv_program_icon_start, zv_program_icon_end);
}

std::span<const uint8_t> instrument_icon(size_t index) {
    return instrument_icons().subspan(index * ICON_BYTES, ICON_BYTES);
}

std::optional<size_t> icon_for_instrument(std::string_view name) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (size_t i = 0; i < INSTRUMENT_ICON_NAMES.size(); ++i) {
        const std::string_view row = INSTRUMENT_ICON_NAMES[i];
        if (row.size() != name.size()) continue;
        bool same = true;
        for (size_t k = 0; k < row.size() && same; ++k) same = fold(row[k]) == fold(name[k]);
        if (same) return i;
    }
    return std::nullopt;
}

}  // namespace ui
