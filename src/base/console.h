#pragma once
// Binding a diagnostic mode's output to the console it was started from.

namespace sys {

// Attaches the process to its parent's console so that standard output shows
// there. A failure is ignored: the mode still runs and its output goes
// nowhere.
void attach_parent_console();

}  // namespace sys
