// Path rules of the portable core. Paths are CP936 Text; "/" and "\" are both
// separators, except as the trail byte of a double-byte character.
#pragma once

#include "util/text.h"

// Every "/" becomes "\", then every pair "\\" becomes one "\" (one
// left-to-right pass over non-overlapping pairs: three become two).
Text NormaliseSeparators(const Text& path);

// Everything up to and including the last backslash of the normalised path;
// empty when there is none. "C:\RArade\" is its own directory part.
Text DirectoryPart(const Text& path);

// True for a relative path that stays inside its base directory: not empty,
// no ".." component, no drive letter, no ":" anywhere, not starting with a
// separator (absolute or UNC form). Used for every path that comes from the
// network (update list lines, catalogue exeNames, shortcut names).
bool IsSafeRelativePath(const Text& path);

// The last component of a path (after the last separator), or the whole path.
Text FileNamePart(const Text& path);
