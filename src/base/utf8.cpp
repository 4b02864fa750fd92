/*
 * Checks, decodes, encodes and trims UTF-8 held as raw bytes. All reading goes through decode_at,
 * which tells how many bytes it used and what they stand for. Malformed input does not stop a
 * walk: a bad stretch counts as one U+FFFD and uses at least one byte, so the loops that run while
 * bytes remain come to an end.
 */
#include "base/utf8.h"

namespace util {

namespace {

// Length of the longest valid prefix of a sequence starting at `pos` (0 when
// the lead byte itself is invalid), and the decoded value when complete.
struct Step {
    size_t length;  // bytes consumed
    char32_t cp;    // U+FFFD when malformed
};

// `pos` must lie inside `s`, as the lead byte is read unchecked. A byte that breaks a sequence is
// not consumed but decoded afresh: E2 82 41 gives U+FFFD with length 2, then 'A'.
Step decode_at(std::string_view s, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {1, b0};

    size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out, since they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // A lower second byte would be an overlong form of a value below U+0800.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, REPLACEMENT_CHARACTER};
    }

    size_t i = pos + 1;
    for (size_t k = 0; k < need; ++k, ++i) {
        if (i >= s.size()) return {i - pos, REPLACEMENT_CHARACTER};
        const unsigned char b = byte(i);
        const unsigned char min = k == 0 ? lo : 0x80;
        const unsigned char max = k == 0 ? hi : 0xBF;
        if (b < min || b > max) return {i - pos, REPLACEMENT_CHARACTER};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {need + 1, cp};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Step step = decode_at(bytes, pos);
        // A correctly encoded U+FFFD decodes to the same value as an error; only its bytes, EF BF
        // BD, tell the two apart.
        if (step.cp == REPLACEMENT_CHARACTER &&
            bytes.substr(pos, step.length) != "\xEF\xBF\xBD") {
            return false;
        }
        pos += step.length;
    }
    return true;
}

char32_t next_code_point(std::string_view bytes, size_t& pos) {
    const Step step = decode_at(bytes, pos);
    pos += step.length;
    return step.cp;
}

std::u32string decode_utf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) out.push_back(next_code_point(bytes, pos));
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Replaced first, so that the branches below see only values UTF-8 can encode.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT_CHARACTER;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string sanitize_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // One bad byte grows to the three bytes of U+FFFD, so the result may outgrow this first guess.
    out.reserve(bytes.size() + 8);
    size_t pos = 0;
    while (pos < bytes.size()) append_utf8(out, next_code_point(bytes, pos));
    return out;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// The result is a view into `text`, whose bytes must outlive it.
std::string_view trim_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        if (!is_white_space(next_code_point(text, next))) break;
        begin = next;
    }
    // `end` moves past each character that is not white space, so inner spaces stay: " a b " has
    // begin 1, and end goes to 2, then 4, leaving "a b". Text of white space alone gives an empty
    // view.
    size_t end = begin;
    for (size_t pos = begin; pos < text.size();) {
        if (!is_white_space(next_code_point(text, pos))) end = pos;
    }
    return text.substr(begin, end - begin);
}

}  // namespace util
