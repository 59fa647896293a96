// Partial-download leftovers: the bytes (and resume records) of product
// downloads that a run cut off, beside each program file, removed when no
// run goes on with them.
#pragma once

#include <cstdint>

#include "runtime/list_helper_win.h"
#include "util/text.h"

// A partial download older than this at the program's start is given up.
constexpr uint64_t kPartialDownloadLifeSeconds = 24 * 60 * 60;

// Removes the partial downloads of the program file (IsPartialDownloadName)
// last written more than olderThanSeconds ago, each named in the log when
// log is set. Its folder must be held as a real folder by the caller; files
// are removed through handles that follow no link, and only plain files of
// one name.
void RemovePartialDownloads(const Text& programFile, uint64_t olderThanSeconds, bool log);

// At the start: every product's partial downloads (the program files of the
// list's rows under installDir) that no run has gone on with for a day go
// (those of one still being written are open, and stay).
void RemoveOldPartialDownloads(ListHelper& list, const Text& installDir);
