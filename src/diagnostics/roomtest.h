#pragma once
// The room test mode: two relay clients against the relay server named on
// the command line, seven checks.

#include <span>
#include <string>

namespace selftest {

// args: the whole argument list, the URL after "--roomtest". Gives the exit
// code: 1 when any check failed.
int run_roomtest(std::span<const std::string> args);

}  // namespace selftest
