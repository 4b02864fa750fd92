/*
 * Turns doubles and strings into JSON text by appending to the caller's string, so that a document
 * can be built piece by piece in one buffer. What the string already holds is left alone, and no
 * state is kept between calls. A number is formatted once by the standard library and its digits
 * are then laid out again; a string is first made valid UTF-8 and then escaped byte by byte.
 */
#include "app/json_text.h"

#include "base/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace settings {

void append_json_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The shortest round-trip digits come from the scientific form
    // "d.ddde±x"; they are then placed the way the plain form needs.
    char buffer[64];
    // The longest shortest-form double takes 24 characters, as in -1.7976931348623157e+308, so the
    // buffer always suffices and the error code needs no check.
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<size_t>(written.ptr - buffer));
    const size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    // The digits without their point: 1.25e+02 gives "125" with exponent 2, which is placed below
    // as "125.0".
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }

    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        out += '.';
        out += digits.size() > 1 ? std::string_view(digits).substr(1) : std::string_view("0");
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
        return;
    }
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    const size_t int_digits = static_cast<size_t>(exponent) + 1;
    // For 200 the digits are "2" and int_digits is 3, so two zeros are added before ".0".
    if (digits.size() <= int_digits) {
        out += digits;
        out.append(int_digits - digits.size(), '0');
        out += ".0";
    } else {
        out += std::string_view(digits).substr(0, int_digits);
        out += '.';
        out += std::string_view(digits).substr(int_digits);
    }
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    const std::string clean = util::sanitize_utf8(text);
    out += '"';
    for (const char c : clean) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the control
        // character test below without this cast.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += HEX[byte >> 4];
                out += HEX[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

}  // namespace settings
