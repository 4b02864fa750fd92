#pragma once
// Immutable text shared by reference counting. Instrument names travel from
// the mapping into events, rows and held-key groups without being copied; a
// null pointer stands for "no text".

#include <memory>
#include <string>

namespace util {

using SharedText = std::shared_ptr<const std::string>;

inline SharedText make_shared_text(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

}  // namespace util
