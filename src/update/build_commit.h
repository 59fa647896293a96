// The commit a build is made from, as a marker in the executable.
//
// The exe carries, exactly once, kBuildCommitTag followed by the commit's
// kBuildCommitDigits lower-case hex digits (all zeros for a build made
// outside a git checkout), so that anyone holding a published exe can name
// the source it came from, check out that commit and build the same bytes.
// The marker is a resource of the exe (src/app/resources.rc): the linker
// keeps every resource, and no code has to read it to keep it there.
// "dadude-publish" finds it in the exe it publishes.
#pragma once

#define DADUDE_BUILD_COMMIT_TAG "DAdude commit "

#ifndef RC_INVOKED
#include <cstddef>

constexpr char kBuildCommitTag[] = DADUDE_BUILD_COMMIT_TAG;
constexpr size_t kBuildCommitDigits = 40;
#endif
