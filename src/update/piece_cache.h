// Cleaning the cache of update pieces once a new build is verified.
//
// How it works: the cache keeps the pieces of the new build and of the build
// it replaces; everything else named like a piece in the folders these two
// builds' lists use goes. The build being replaced is known by a record
// beside the executable ("<exe>.pieces"): the lines of the list it was
// installed from, CR LF separated, written at each update. Only those
// folders are looked at, one level deep, and only files whose name is a
// piece name (IsPieceName) are removed, so the user's own files there stay.
// Without a readable record whose every line names a piece (a first update,
// or a record someone else wrote), nothing is removed that time.
#pragma once

#include "update/update_check.h"

// runDirectory + "/" + executableName + ".pieces".
Text PieceRecordPath(const UpdateEnvironment& env);

// lines: the list of the verified new build, every non-blank line a piece
// line (IsSafeListLine). Removes stale pieces, then records lines. A failure
// of either leaves the update as it is: the cache only grows.
void CleanPieceCache(const UpdateEnvironment& env, const TextList& lines);
