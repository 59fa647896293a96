// The SHA-256 of installed program files, taken on a background thread and
// kept between runs under HKCU\Software\DAdude\ProductDigests: one string
// value per program file, named by its path, holding its DigestRecord (the
// file's volume and index, size, last-write time, digest). An unchanged file
// is not read again; a changed one, or another file put under its name, no
// longer matches its record and is read once more.
#pragma once

#include "util/text.h"

extern const wchar_t kDigestCacheKey[];  // under HKEY_CURRENT_USER

// The digest of the program file at path, when ProgramFileInstalled vouches
// for it: from its record when size and last-write time still match, else
// read through a handle that is still the vouched-for file (nobody may write
// it meanwhile; a small buffer, never the whole file) and recorded. Empty
// when there is no such file or it cannot be read whole.
Text InstalledProgramSha256(const Text& path);

// Records sha256 for the program file now at path (just installed with that
// digest), so that the next start need not read it.
void RememberProgramSha256(const Text& path, const Text& sha256);
