#include "tools/test_support.h"

#include <filesystem>

namespace {

// End-to-end tests start the program by this path, natively and under Wine.
TEST(TestSupport, FindsTheProgram) {
    EXPECT_TRUE(std::filesystem::is_regular_file(zv_test::zelvin_binary())) << zv_test::zelvin_binary();
}

TEST(TestSupport, MapsBuildPathsForThisSystem) {
    EXPECT_EQ(zv_test::build_host_path("relative/x"), std::filesystem::path("relative/x"));
    EXPECT_EQ(zv_test::build_host_path("/work/x"),
              std::filesystem::path(zv_test::ON_WINDOWS ? "Z:/work/x" : "/work/x"));
}

TEST(TestSupport, SkipsOnlyOnWindows) {
    ZV_SKIP_ON_WINDOWS("checks that the skip lets Linux through");
    EXPECT_FALSE(zv_test::ON_WINDOWS);
}

}  // namespace
