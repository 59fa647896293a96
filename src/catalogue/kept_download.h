// A product download whose program file could not be put in place because
// the program is running: what the row says, what the last step does, and
// where the downloaded file waits for the next "下载".
//
// How it works: a download ends by renaming its staged file over the program
// file. Windows refuses to replace an exe while a process runs it, so when
// the program runs (before the rename, or still after the rename's busy
// waits) the staged file is kept, open, under its row, and the row reads
// "请先关闭 <friendlyName> 再更新". The next "下载" on the row takes it back and
// tries the rename again without a new request. A kept file stays until the
// rename succeeds or the program ends (whose clean-up removes every staged
// file still open).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "util/text.h"

// The state text of a row whose program file is kept back while the program
// runs: "请先关闭 " + friendlyName + " 再更新".
Text CloseProgramFirstState(const Text& friendlyName);

// How one try of the rename went (the busy waits already done).
enum class RenameTry {
    Done,
    Busy,    // still refused as held by another program
    Failed,  // refused for another reason (the file is gone then)
};

// The last step of an install, over the disk's answers.
struct PlacementSteps {
    std::function<bool()> foldersStillReal;  // the held install folders are still real folders
    std::function<bool()> programRunning;    // a process runs the program file now
    std::function<RenameTry()> rename;       // staged file over the program file
};

enum class Placement {
    Installed,           // the program file now holds the download
    KeptWhileRunning,    // the program runs: the download waits for the next try
    Failed,              // nothing is kept
};

// A program that runs is said at once, without the rename's busy waits; one
// that starts while the rename waits is found after them. A rename that is
// still held when no process runs the program is a failure (another program
// holds the file, and no user action is known to free it).
Placement PlaceDownload(const PlacementSteps& steps);

// The downloads kept back, one at most per row; shared by the download
// threads. T is what a download holds (its staged file and held folders).
template <class T>
class KeptPerRow {
public:
    // Keeps item for row; one kept before for the row is let go.
    void Put(int row, std::unique_ptr<T> item) {
        std::unique_ptr<T> old;
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::move(items_[row]);
        items_[row] = std::move(item);
    }
    // The item kept for row, which is no longer kept; null when there is none.
    std::unique_ptr<T> Take(int row) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = items_.find(row);
        if (found == items_.end()) return nullptr;
        std::unique_ptr<T> item = std::move(found->second);
        items_.erase(found);
        return item;
    }

private:
    std::mutex mutex_;
    std::map<int, std::unique_ptr<T>> items_;
};
