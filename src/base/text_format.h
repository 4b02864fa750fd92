#pragma once
// A small formatter for the templates the program prints: "{}" in order,
// with the specs "{:.N}" (fixed decimals), "{:0N}" (zero padded) and
// "{:>N}" (right-aligned). "{{" and "}}" stand for literal braces.
// libstdc++ 12 ships no <format>, and the program needs only this much.

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace util {

class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Float, Text, Bool };

    template <std::signed_integral T>
    FormatArg(T v) : kind_(Kind::Signed), i_(v) {}
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool>)
    FormatArg(T v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(bool v) : kind_(Kind::Bool), u_(v) {}
    FormatArg(char c) : kind_(Kind::Text), text_(&c_, 1), c_(c) {}
    FormatArg(float v) : kind_(Kind::Float), f_(v) {}
    FormatArg(double v) : kind_(Kind::Float), f_(v) {}
    FormatArg(std::string_view v) : kind_(Kind::Text), text_(v) {}
    FormatArg(const std::string& v) : kind_(Kind::Text), text_(v) {}
    FormatArg(const char* v) : kind_(Kind::Text), text_(v) {}

    FormatArg(const FormatArg&) = delete;
    FormatArg& operator=(const FormatArg&) = delete;

    // Appends the argument under `spec` (the text after ':' in "{:spec}").
    void append_to(std::string& out, std::string_view spec) const;

private:
    Kind kind_;
    union {
        int64_t i_;
        uint64_t u_;
        double f_;
    };
    std::string_view text_;
    char c_ = 0;
};

std::string format_args(std::string_view fmt, std::span<const FormatArg* const> args);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return format_args(fmt, {});
    } else {
        const FormatArg wrapped[] = {FormatArg(args)...};
        const FormatArg* ptrs[sizeof...(Args)];
        for (size_t i = 0; i < sizeof...(Args); ++i) ptrs[i] = &wrapped[i];
        return format_args(fmt, ptrs);
    }
}

}  // namespace util
