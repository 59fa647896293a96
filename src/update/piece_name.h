// What an update piece is called, and which list lines name one.
//
// A piece's file name is the MD5 of its content and an extension, so the
// name alone says what the file must hold. Of what a list names, the update
// code reads, writes and deletes nothing but files with such names below the
// program's directory: a list line naming anything else (the user's own
// files beside the exe, the previous build's ".bak") refuses the whole list,
// and a file is deleted only when its own name is a piece name.
//
// The rule is what a name must be, not a list of bad forms: plain ASCII
// letters, digits, "-", "_" and ".", "/" as the only separator. That leaves
// out every form Windows reads as more than a name (":" streams and drives,
// "*" "?" wildcards, "~" short-name aliases, trailing dots and spaces it
// trims, "\" and "//" roots) and every form a URL reads differently ("%",
// "?", "#", spaces).
#pragma once

#include "util/text.h"

// True for "<32 lower-case hex digits>.<extension>", the extension being one
// or more ASCII letters, digits, "-" or "_".
bool IsPieceName(const Text& name);

// True for a list line that names a piece below the program's directory:
// "/", then any number of directory names each followed by "/", then a piece
// name. A directory name is one or more ASCII letters, digits, "-", "_" or
// ".", does not end in "." (so it is never "." or ".."), and is no reserved
// device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with any extension).
bool IsSafeListLine(const Text& line);
