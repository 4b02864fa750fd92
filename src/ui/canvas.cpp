#include "ui/canvas.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "ui/icons.h"

namespace ui {

float scaled(float length, float s) { return std::round(length * s); }

int to_int(float v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<float>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (v <= static_cast<float>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(v);
}

PaintStyle PaintStyle::solid(uint32_t colour, float alpha) {
    return {Solid, colour, std::bit_cast<uint32_t>(alpha)};
}
PaintStyle PaintStyle::horizontal(uint32_t from, uint32_t to) {
    return {HorizontalGradient, from, to};
}
PaintStyle PaintStyle::diagonal(uint32_t from, uint32_t to) {
    return {DiagonalGradient, from, to};
}
float PaintStyle::alpha() const { return std::bit_cast<float>(third); }

TextLayout text_layout(TextFlags flags) {
    TextLayout layout;
    const uint32_t align = (flags >> 16) & 0xFF;
    layout.align = align == 0 ? TextAlign::Centre : align == 1 ? TextAlign::Right : TextAlign::Left;
    layout.wrap = ((flags >> 8) & 0xFF) != 0;
    if (!layout.wrap) {
        layout.vertical_centre = ((flags >> 24) & 0xFF) == 0;
        layout.end_ellipsis = (flags & 0xFF) != 0;
    }
    return layout;
}

Canvas::Canvas() : Canvas(create_text_surface()) {}
Canvas::Canvas(std::unique_ptr<TextSurface> surface) : surface_(std::move(surface)) {}
Canvas::Canvas(Canvas&&) noexcept = default;
Canvas& Canvas::operator=(Canvas&&) noexcept = default;
Canvas::~Canvas() = default;

void Canvas::resize(int w, int h) {
    if (w < 2) w = 1;
    if (h < 2) h = 1;
    if (w == width_ && h == height_ && pixels_ != nullptr) return;
    pixels_ = surface_->resize(w, h);
    width_ = w;
    height_ = h;
    text_dirty_ = false;
    reset_clip();
}

void Canvas::set_clip(RectF rect) {
    const float x0 = std::max(rect.x, 0.0f);
    const float y0 = std::max(rect.y, 0.0f);
    const float cw = std::max(std::min(rect.x + rect.w, static_cast<float>(width_)) - x0, 0.0f);
    const float ch = std::max(std::min(rect.y + rect.h, static_cast<float>(height_)) - y0, 0.0f);
    clip_ = {x0, y0, cw, ch};
    surface_->set_clip({to_int(std::floor(x0)), to_int(std::floor(y0)), to_int(std::ceil(x0 + cw)),
                        to_int(std::ceil(y0 + ch))});
}

void Canvas::reset_clip() {
    clip_ = {0, 0, static_cast<float>(width_), static_cast<float>(height_)};
    surface_->set_clip({0, 0, width_, height_});
}

void Canvas::flush_text() {
    if (text_dirty_) {
        surface_->flush();
        text_dirty_ = false;
    }
}

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

uint32_t channel(uint32_t colour, int shift) { return (colour >> shift) & 0xFF; }

uint32_t lerp_colour(uint32_t a, uint32_t b, float t) {
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const float ca = static_cast<float>(channel(a, shift));
        const float cb = static_cast<float>(channel(b, shift));
        const float v = std::clamp(std::round(ca + t * (cb - ca)), 0.0f, 255.0f);
        out |= static_cast<uint32_t>(v) << shift;
    }
    return out;
}

}  // namespace

void Canvas::fill_round_rect(RectF rect, float radius, std::optional<float> stroke,
                             PaintStyle paint) {
    if (pixels_ == nullptr) return;
    const auto [x, y, w, h] = rect;
    const int i0 = to_int(std::max(std::floor(x), clip_.x));
    const int i1 = to_int(std::min(std::ceil(x + w), clip_.x + clip_.w));
    const int j0 = to_int(std::max(std::floor(y), clip_.y));
    const int j1 = to_int(std::min(std::ceil(y + h), clip_.y + clip_.h));
    if (i0 >= i1 || j0 >= j1) return;

    const float r = std::max(0.0f, std::min({radius, w / 2, h / 2}));
    const float cx = x + w / 2;
    const float cy = y + h / 2;
    const float alpha = paint.alpha();
    flush_text();

    for (int j = j0; j < j1; ++j) {
        const float py = static_cast<float>(j) + 0.5f;
        const float qy = std::abs(py - cy) - (h / 2 - r);
        uint32_t* row = pixels_ + static_cast<size_t>(j) * static_cast<size_t>(width_);
        for (int i = i0; i < i1; ++i) {
            const float px = static_cast<float>(i) + 0.5f;
            const float qx = std::abs(px - cx) - (w / 2 - r);
            const float ox = std::max(qx, 0.0f);
            const float oy = std::max(qy, 0.0f);
            const float d = std::min(std::max(qx, qy), 0.0f) + std::sqrt(ox * ox + oy * oy) - r;
            float c = clamp01(0.5f - d);
            if (stroke) c -= clamp01(0.5f - (d + *stroke));
            if (c <= 0) continue;

            uint32_t src = paint.colour;
            if (paint.kind == PaintStyle::HorizontalGradient) {
                const float t = clamp01((px - x) / std::max(w, 1.0f));
                src = lerp_colour(paint.colour, paint.third, t);
            } else if (paint.kind == PaintStyle::DiagonalGradient) {
                const float t = clamp01(((px - x) + (py - y)) / std::max(w + h, 1.0f));
                src = lerp_colour(paint.colour, paint.third, t);
            } else {
                c *= alpha;
                if (!(c > 0)) continue;
            }

            uint32_t& dst = row[i];
            if (c >= 0.999f) {
                dst = paint.kind == PaintStyle::Solid ? src : src & 0xFFFFFF;
                continue;
            }
            uint32_t out = 0;
            for (int shift : {16, 8, 0}) {
                const float dv = static_cast<float>(channel(dst, shift));
                const float sv = static_cast<float>(channel(src, shift));
                out |= static_cast<uint32_t>(to_int(dv + c * (sv - dv)) & 0xFF) << shift;
            }
            dst = out;
        }
    }
}

void Canvas::draw_text(std::string_view text, Font font, uint32_t colour, RectF rect,
                       TextFlags flags) {
    if (pixels_ == nullptr || text.empty() || rect.w <= 0 || rect.h <= 0) return;
    const PixelRect box{to_int(std::floor(rect.x)), to_int(std::floor(rect.y)),
                        to_int(std::ceil(rect.x + rect.w)), to_int(std::ceil(rect.y + rect.h))};
    const std::string clean = util::sanitize_utf8(text);
    surface_->draw_text(clean, font, colour & 0xFFFFFF, box, text_layout(flags));
    text_dirty_ = true;
}

float Canvas::text_width(std::string_view text, Font font) {
    if (text.empty()) return 0;
    const std::string clean = util::sanitize_utf8(text);
    TextLayout layout;
    return static_cast<float>(surface_->measure_text(clean, font, {0, 0, 0, 0}, layout).w);
}

PixelSize Canvas::measure_text(std::string_view text, Font font, RectF rect, TextFlags flags) {
    if (text.empty()) return {};
    const std::string clean = util::sanitize_utf8(text);
    const PixelRect box{to_int(std::floor(rect.x)), to_int(std::floor(rect.y)),
                        to_int(std::ceil(rect.x + rect.w)), to_int(std::ceil(rect.y + rect.h))};
    TextLayout layout = text_layout(flags);
    layout.vertical_centre = false;
    return surface_->measure_text(clean, font, box, layout);
}

const std::vector<uint32_t>& Canvas::scaled_icon(uint64_t index, int size) {
    const auto key = std::make_pair(index, static_cast<int32_t>(size));
    if (auto it = icon_cache_.find(key); it != icon_cache_.end()) return it->second;

    const uint8_t* image = instrument_icon(static_cast<size_t>(index)).data();
    std::vector<uint32_t> out(static_cast<size_t>(size) * static_cast<size_t>(size));
    const float k = static_cast<float>(ICON_SIZE) / static_cast<float>(size);
    for (int i = 0; i < size; ++i) {
        const int r0 = to_int(std::floor(static_cast<float>(i) * k));
        const int r1 = std::min(to_int(std::ceil(static_cast<float>(i + 1) * k)), ICON_SIZE);
        for (int j = 0; j < size; ++j) {
            const int c0 = to_int(std::floor(static_cast<float>(j) * k));
            const int c1 = std::min(to_int(std::ceil(static_cast<float>(j + 1) * k)), ICON_SIZE);
            uint32_t sum[4] = {0, 0, 0, 0};
            uint32_t count = 0;
            for (int r = r0; r < r1; ++r) {
                for (int c = c0; c < c1; ++c) {
                    const uint8_t* p = image + (static_cast<size_t>(r) * ICON_SIZE + c) * 4;
                    for (int b = 0; b < 4; ++b) sum[b] += p[b];
                    ++count;
                }
            }
            if (count == 0) count = 1;
            out[static_cast<size_t>(i) * static_cast<size_t>(size) + static_cast<size_t>(j)] =
                (sum[0] / count) | (sum[1] / count) << 8 | (sum[2] / count) << 16 |
                (sum[3] / count) << 24;
        }
    }
    return icon_cache_.emplace(key, std::move(out)).first->second;
}

void Canvas::draw_icon(uint64_t index, int x, int y, int size) {
    if (size < 1 || index >= ICON_COUNT || pixels_ == nullptr) return;
    const std::vector<uint32_t>& icon = scaled_icon(index, size);
    flush_text();
    for (int i = 0; i < size; ++i) {
        const long long py = static_cast<long long>(y) + i;
        const auto fy = static_cast<float>(py);
        if (fy < clip_.y || fy >= clip_.y + clip_.h) continue;
        for (int j = 0; j < size; ++j) {
            const long long px = static_cast<long long>(x) + j;
            const auto fx = static_cast<float>(px);
            if (fx < clip_.x || fx >= clip_.x + clip_.w) continue;
            const uint32_t src = icon[static_cast<size_t>(i) * static_cast<size_t>(size) +
                                      static_cast<size_t>(j)];
            const uint32_t a = src >> 24;
            if (a == 0) continue;
            uint32_t& dst = pixels_[static_cast<size_t>(py) * static_cast<size_t>(width_) +
                                    static_cast<size_t>(px)];
            uint32_t out = 0;
            for (int shift : {16, 8, 0}) {
                const uint32_t v = channel(dst, shift) * (255 - a) / 255 + channel(src, shift);
                out |= std::min<uint32_t>(v, 255) << shift;
            }
            dst = out;
        }
    }
}

uint32_t Canvas::pixel(int x, int y) {
    if (pixels_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    flush_text();
    return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

const uint32_t* Canvas::pixels() {
    flush_text();
    return pixels_;
}

}  // namespace ui
