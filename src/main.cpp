// Entry point of Zelvin: hands the arguments to the portable start-up.

#include "entry.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    entry::run(std::vector<std::string>(argv, argv + argc));
}
