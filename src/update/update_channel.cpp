#include "update/update_channel.h"

// Accepts a name only when it has 1 to kMaxChannelName characters, each a lower-case letter, a
// digit or a hyphen.
bool IsChannelName(std::string_view name) {
    if (name.empty() || name.size() > kMaxChannelName) return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}
