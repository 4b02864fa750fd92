#include "base/console.h"

namespace sys {

// A process started from a terminal already writes to it through the
// standard output it inherited; there is nothing to attach.
void attach_parent_console() {}

}  // namespace sys
