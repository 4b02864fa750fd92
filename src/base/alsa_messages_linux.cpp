#include "base/alsa_messages.h"

#include <alsa/asoundlib.h>

#include <mutex>

namespace sys {
namespace {

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void silence_alsa_messages() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(ignore_alsa_message); });
}

}  // namespace sys
