// The update channel: which folder of the update server a PC's self-update
// reads. The default channel reads the server's top ("" as base); channel
// NAME reads below "/NAME" (its version file, list, statements and pieces
// all there). The pieces' cache is shared: pieces are named by their MD5.
#pragma once

#include <string_view>

#include "util/text.h"

// A channel is named by 1 to 32 of a-z, 0-9 and "-": nothing that could
// climb out of the server's folder, change case on the way, or name a file.
constexpr size_t kMaxChannelName = 32;
bool IsChannelName(std::string_view name);
