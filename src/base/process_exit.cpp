#include "base/process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace util {

void fast_exit(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace util
