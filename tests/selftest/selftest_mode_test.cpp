// The row conditions of the self test's player-table checks.

#include <gtest/gtest.h>

#include <vector>

#include "selftest.h"

namespace {

player::PlayerRow row(uint32_t id, bool is_self, bool muted = false) {
    player::PlayerRow r;
    r.id = id;
    r.is_self = is_self;
    r.muted = muted;
    return r;
}

TEST(SelfTestRows, AbsentRowsFailTheirChecks) {
    const std::vector<player::PlayerRow> none;
    EXPECT_FALSE(selftest::row_listed_and_not_self(none, 3003));
    EXPECT_FALSE(selftest::first_row_muted(none));

    const std::vector<player::PlayerRow> rows = {row(3003, true, true), row(2002, false)};
    EXPECT_FALSE(selftest::row_listed_and_not_self(rows, 3003));
    EXPECT_TRUE(selftest::row_listed_and_not_self(rows, 2002));
    EXPECT_FALSE(selftest::row_listed_and_not_self(rows, 1001));
    EXPECT_TRUE(selftest::first_row_muted(rows));
    EXPECT_FALSE(selftest::first_row_muted(std::vector<player::PlayerRow>{row(2002, false), row(3003, true, true)}));
}

}  // namespace
