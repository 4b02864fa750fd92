#pragma once
// Pieces of JSON text in the exact forms the settings file uses.

#include <string>
#include <string_view>

namespace settings {

// A 64-bit float in its shortest form that reads back to the same value,
// always with a decimal point: 200 is "200.0", 0.1 is "0.1", 1e-05 is
// "1.0e-05". Plain notation for decimal exponents -4 to 15, else exponent
// notation with at least two exponent digits. Not finite: "null".
void append_json_float(std::string& out, double value);

// A JSON string: quotes, backslashes and control characters escaped (the
// short escapes where JSON has them, else \u00xx), everything else as UTF-8.
// Malformed UTF-8 is written as U+FFFD so that the file stays readable.
void append_json_string(std::string& out, std::string_view text);

}  // namespace settings
