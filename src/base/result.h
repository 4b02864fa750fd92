#pragma once
// Result<T>: a value or an error text. Errors are values here; nothing throws
// across a thread or a C callback.

#include <string>
#include <utility>
#include <variant>

namespace util {

struct Error {
    std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(data_).text; }
    Error take_error() && { return std::get<1>(std::move(data_)); }

private:
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error.text)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }
    Error take_error() && { return Error{std::move(error_)}; }

private:
    std::string error_;
    bool failed_ = false;
};

}  // namespace util

// Early return of the error of a failed Result from a function that itself
// returns a Result.
#define ZV_TRY(expr)                                        \
    do {                                                    \
        auto zv_try_result_ = (expr);                       \
        if (!zv_try_result_) return std::move(zv_try_result_).take_error(); \
    } while (0)

#define ZV_CONCAT_INNER(a, b) a##b
#define ZV_CONCAT(a, b) ZV_CONCAT_INNER(a, b)
// Declares `decl` from the value of a Result, or returns its error.
#define ZV_TRY_ASSIGN(decl, expr) ZV_TRY_ASSIGN_IMPL(ZV_CONCAT(zv_try_, __LINE__), decl, expr)
#define ZV_TRY_ASSIGN_IMPL(tmp, decl, expr)                 \
    auto tmp = (expr);                                      \
    if (!tmp) return std::move(tmp).take_error();           \
    decl = std::move(tmp).value()
