#pragma once
// The process environment. Every lookup reads the live environment, so a
// variable set by a test or a parent process is seen at once.

#include <optional>
#include <string>

namespace sys {

// The value of `name` as UTF-8, or none when it is not set. A variable that
// is set to the empty text gives an empty value, not none.
std::optional<std::string> environment_variable(const std::string& name);

}  // namespace sys
