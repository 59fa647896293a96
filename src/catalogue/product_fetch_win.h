// The download of one product's program file: the requests (a range for
// the rest after a break), the partial download under its own name with its
// resume record, the room on the disk, and the SHA-256 of what arrived.
#pragma once

#include <cstdint>
#include <vector>

#include "catalogue/download_bytes.h"
#include "util/held_folder_win.h"
#include "util/staged_file_win.h"
#include "util/text.h"

// Room left on the disk beyond a product's own bytes before its download
// starts: for its resume record, the file system's own records and the
// shortcut, and so that the product does not leave the disk full for the
// programs that share it.
constexpr uint64_t kDiskSpaceMargin = uint64_t(8) << 20;

// What FetchProduct kept: its size, the whole length first announced (0:
// none was) and, when asked for, its SHA-256.
struct FetchedProduct {
    uint64_t size = 0;
    uint64_t announced = 0;
    Text sha256;
    int lastStatus = 0;  // of the last try's answer (0: none came)
    bool named = false;  // staged under the product's partial download name
    bool diskFull = false;
    uint64_t needed = 0;   // the room the product asked for (diskFull; 0: its length is not known)
    uint64_t written = 0;  // the bytes it had when the disk was full
    bool folderRefused = false;  // another user may change the install folder
};

// The product at url, streamed into staged (opened for programFile, with its
// folders up from installDir held, when the first answer is taken). A try
// that breaks off keeps what arrived, and the next asks for the rest
// (ProductDownload decides each step); the row stays "下载中" through the pauses, which end with the program
// like any other thread. Each try has the whole-download deadline to itself:
// at most kMaxProductTries of them, each cut off at kProductDeadlineMs. False
// when the server or a local fault ends it before the file is whole.
bool FetchProduct(const Text& url, const Text& installDir, const Text& programFile, bool withSha256,
                  StagedFile& staged, std::vector<HeldFolder>& folders, CountedDownload& counted,
                  FetchedProduct& fetched);
