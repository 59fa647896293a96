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

// True for a relative path that stays inside its base directory and names
// exactly one entry: not empty, no ".." component, no drive letter, no ":"
// anywhere, not starting with a separator (absolute or UNC form), no control
// character, none of the wildcard and forbidden characters * ? < > " |, and
// no lead byte without a valid second byte (which could hide one of them).
// Used for the paths that come from the network (update list lines,
// catalogue exeNames, cache folder names).
bool IsSafeRelativePath(const Text& path);

// The last component of a path (after the last separator), or the whole path.
Text FileNamePart(const Text& path);
