/*
 * Expands brace templates against a list of type-tagged arguments. format_args scans the template
 * once, copying literal text; at a placeholder it hands the spec text to the next argument, whose
 * append_to renders the value by its kind and then pads it. A placeholder with a name or index
 * inside, or with no argument left, stays in the output as written.
 */
#include "base/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace util {

namespace {

struct Spec {
    int precision = -1;  // "{:.N}"
    size_t width = 0;    // "{:0N}" or "{:>N}"
    bool zero_pad = false;
    bool valid = true;
};

// The first character picks the one form a spec can have, so ".3" means three decimals and "05"
// means width 5 filled with zeros; the two do not combine.
Spec parse_spec(std::string_view s) {
    Spec spec;
    if (s.empty()) return spec;
    // Succeeds only when the digits are used up to the last character, so "3x" is refused.
    const auto number = [&](std::string_view digits, auto& out) {
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        return ec == std::errc() && p == digits.data() + digits.size() && !digits.empty();
    };
    if (s[0] == '.') {
        spec.valid = number(s.substr(1), spec.precision) && spec.precision <= 30;
    } else if (s[0] == '>') {
        spec.valid = number(s.substr(1), spec.width);
    } else if (s[0] == '0') {
        spec.zero_pad = true;
        spec.valid = number(s.substr(1), spec.width);
    } else {
        spec.valid = false;
    }
    return spec;
}

}  // namespace

void FormatArg::append_to(std::string& out, std::string_view spec_text) const {
    const Spec spec = parse_spec(spec_text);
    std::string body;
    char buf[64];
    switch (kind_) {
        case Kind::Signed:
            body = std::to_string(i_);
            break;
        case Kind::Unsigned:
            body = std::to_string(u_);
            break;
        case Kind::Bool:
            body = u_ ? "true" : "false";
            break;
        case Kind::Text:
            body = text_;
            break;
        case Kind::Float: {
            if (std::isnan(f_)) {
                body = "NaN";
            } else if (std::isinf(f_)) {
                body = f_ < 0 ? "-inf" : "inf";
            } else if (spec.precision >= 0) {
                std::snprintf(buf, sizeof buf, "%.*f", spec.precision, f_);
                body = buf;
            } else {
                // Shortest text that reads back as the same value.
                auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f_);
                body.assign(buf, ec == std::errc() ? p : buf);
            }
            break;
        }
    }
    // The width is a minimum counted in bytes; longer text is not cut.
    if (body.size() < spec.width) {
        const size_t pad = spec.width - body.size();
        if (spec.zero_pad) {
            // Zeros go after a minus sign: -5 under "{:04}" is two bytes long, so two zeros are
            // inserted at index 1, giving "-005".
            const size_t sign = !body.empty() && body[0] == '-' ? 1 : 0;
            body.insert(sign, pad, '0');
        } else {
            body.insert(0, pad, ' ');
        }
    }
    out += body;
}

std::string format_args(std::string_view fmt, std::span<const FormatArg* const> args) {
    std::string out;
    out.reserve(fmt.size() + 16 * args.size());
    size_t next_arg = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        const char c = fmt[i];
        // Tested before ordinary characters are copied, or both braces would come out. A lone '}'
        // falls through as plain text.
        if (c == '}' && i + 1 < fmt.size() && fmt[i + 1] == '}') {
            out.push_back('}');
            ++i;
            continue;
        }
        if (c != '{') {
            out.push_back(c);
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '{') {
            out.push_back('{');
            ++i;
            continue;
        }
        const size_t close = fmt.find('}', i);
        if (close == std::string_view::npos) {
            // An unclosed brace: the rest is copied verbatim and the scan ends.
            out.append(fmt.substr(i));
            break;
        }
        std::string_view inner = fmt.substr(i + 1, close - i - 1);
        const bool has_spec = !inner.empty() && inner[0] == ':';
        // Text such as "{name}" uses up no argument, so the next "{}" still gets the one in turn.
        if ((!inner.empty() && !has_spec) || next_arg >= args.size()) {
            // Not ours (or no argument left): keep the text as written.
            out.append(fmt.substr(i, close - i + 1));
        } else {
            args[next_arg++]->append_to(out, has_spec ? inner.substr(1) : std::string_view{});
        }
        // Now on the closing brace; the loop's own increment steps past it.
        i = close;
    }
    return out;
}

}  // namespace util
