#pragma once
// Helpers for tests that run both natively and, cross-compiled, under Wine.
//
// - ZV_SKIP_ON_WINDOWS("why") first in a test whose peers exist only on Linux
//   (tshark, the zstd or opusenc programs, /proc ...): the Windows build
//   reports it as skipped, under the same test name.
// - zv_test::fixture_path("name") instead of ZELVIN_TEST_FIXTURES "/name",
//   zv_test::zelvin_binary() instead of ZELVIN_BINARY: both are paths fixed at
//   build time on Linux, which Windows code reaches only through Wine's Z:
//   drive. ZELVIN_TEST_FIXTURES in the environment moves the fixtures.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace zv_test {

#if defined(_WIN32)
inline constexpr bool ON_WINDOWS = true;
#else
inline constexpr bool ON_WINDOWS = false;
#endif

// A path of the build machine as this process sees it: under Wine the Linux
// root is drive Z:.
inline std::filesystem::path build_host_path(std::string_view path) {
    if (ON_WINDOWS && !path.empty() && path.front() == '/') return std::filesystem::path("Z:" + std::string(path));
    return std::filesystem::path(std::string(path));
}

inline std::filesystem::path fixtures_dir() {
    if (const char* dir = std::getenv("ZELVIN_TEST_FIXTURES"); dir != nullptr && *dir != '\0') return dir;
    return build_host_path(ZELVIN_TEST_FIXTURES);
}

// `name` is relative to tests/fixtures/, with '/' between folders.
inline std::filesystem::path fixture_path(std::string_view name) { return fixtures_dir() / std::string(name); }

inline std::filesystem::path zelvin_binary() { return build_host_path(ZELVIN_BINARY); }

}  // namespace zv_test

#define ZV_SKIP_ON_WINDOWS(reason)                                  \
    do {                                                            \
        if (zv_test::ON_WINDOWS) GTEST_SKIP() << "Linux only: " << (reason); \
    } while (0)
