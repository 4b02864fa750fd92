// The core's refresh of the game-window flags that decide between sending
// keys, waiting and practice.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "capture/game_discovery.h"
#include "core/core.h"
#include "tools/test_env.h"

namespace {

TEST(CoreGameState, FlagsFromTheForegroundAndTheProcesses) {
    struct Case {
        bool check_process, in_front, running;
        bool want_in_front, want_not_running, process_asked;
    };
    const Case cases[] = {
        {true, true, true, true, false, false},
        {true, true, false, true, false, false},   // in front: running, whatever the list says
        {true, false, true, false, false, true},
        {true, false, false, false, true, true},   // practice
        {false, false, false, false, false, false},  // monitor off: never practice
        {false, true, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.check_process << c.in_front << c.running);
        bool asked = false;
        core::CoreEnv env;
        env.probe = {[&] { return c.in_front; },
                     [&] {
                         asked = true;
                         return c.running;
                     }};
        auto core_ref = core::Core::create(std::move(env));
        core::Core& core = *core_ref;
        core.midi_router().set_game_not_running(!c.want_not_running);
        core.refresh_game_state(c.check_process);
        EXPECT_EQ(core.midi_router().game_in_front(), c.want_in_front);
        EXPECT_EQ(core.midi_router().game_not_running(), c.want_not_running);
        EXPECT_EQ(asked, c.process_asked);
    }
}

TEST(CoreGameState, TheSystemsAnswers) {
    // Without a display no window is in front; whether a game process runs
    // is what the process list says (other tests start stand-ins named like
    // the game), asked before and after so that a change in between shows.
    test_support::ScopedEnv no_display("DISPLAY", std::nullopt);
    auto core_ref = core::Core::create();
    core::Core& core = *core_ref;
    const bool running_before = !sys::game_pids(sys::GAME_PROCESS_NAME).empty();
    core.refresh_game_state(true);
    const bool running_after = !sys::game_pids(sys::GAME_PROCESS_NAME).empty();
    EXPECT_FALSE(core.midi_router().game_in_front());
    if (running_before == running_after) {
        EXPECT_EQ(core.midi_router().game_not_running(), !running_after);
    }
    core.refresh_game_state(false);
    EXPECT_FALSE(core.midi_router().game_not_running());
}

}  // namespace
