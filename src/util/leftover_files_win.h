// Removing what an earlier run left behind (a cut-off staging's temporary
// file, a partial download given up, a record no longer needed): the files
// a folder search finds under names the program gives, each removed only
// when it is a plain file of one name that meets the caller's rule, through
// a handle that follows no link.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "util/function_ref.h"

// What a leftover must be, besides a plain file of one name, to be removed.
struct LeftoverRule {
    // Last written at least this long ago, by the clock (a time ahead of it
    // never is); unset: whatever its time.
    std::optional<uint64_t> olderThanSeconds;
    // Kept from others as a program file is (KeptFromOthers): a file that
    // another user could have put there or changed stays.
    bool programFileOnly = false;
    // Opened shared with nobody, so that a file anyone holds open stays;
    // otherwise shared for reading, so that one another program writes stays.
    bool heldByNobody = false;
    // The file opened must be the one named, not one that a link of a kind
    // the open followed after all leads to (Wine takes a Unix symbolic link
    // for the file it names): its final path is the path given.
    bool finalPathIsPath = false;
};

// Removes the plain file at path (no folder, no link, one name only) when it
// meets rule, through a handle that follows no link. False when nothing was
// removed.
bool RemoveLeftoverFile(const std::wstring& path, const LeftoverRule& rule);

// Removes (RemoveLeftoverFile) each entry that a folder search for pattern
// (a path whose last part may hold wildcards) finds and matches takes, at
// most limit of them, all found before the first is removed; removed is
// told the name of each one removed.
void RemoveLeftovers(const std::wstring& pattern, FunctionRef<bool(const WIN32_FIND_DATAW&)> matches, size_t limit,
                     const LeftoverRule& rule, FunctionRef<void(const std::wstring& name)> removed);

// A staging that a crash or a kill cut off leaves its temporary file behind
// (target + "." + 16 hex digits + ".part"). Removes those of target, at most
// a bounded number, each only when it is a plain file of one name that no
// other user could have made or changed (ProgramFileInstalled's rule: as a
// program file's staging is made) and that nobody holds open (a staging
// still being written is held). Anything else under such a name stays.
void RemoveLeftoverStagedFiles(const std::wstring& target);

// Removes the plain file at path (no folder, no link, one name only) when
// it was last written more than olderThanSeconds ago, through a handle that
// follows no link. False when nothing was removed.
bool RemoveFileOlderThan(const std::wstring& path, uint64_t olderThanSeconds);
// Its rule, for a folder search that removes by age (a partial download's
// files): the age asked, and the file opened the one named.
LeftoverRule OlderThanRule(uint64_t olderThanSeconds);
