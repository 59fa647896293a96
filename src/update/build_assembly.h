// Joining the verified pieces of a new build while its digest is computed.
//
// How it works: each verified piece is appended to one buffer, reserved
// once from the first piece's size and the number of pieces, so the build is
// held once rather than as pieces plus a joined copy. The buffer never grows
// past the build's cap, whatever the list and the pieces claim. A second thread hashes
// the appended bytes while the next piece is still being fetched, so the
// digest of the whole is ready almost as soon as the last piece is in. The
// thread only ever reads bytes that have been handed to it; before the
// buffer has to grow, Append waits until everything handed over is hashed.
// When no thread can be started, Append hashes on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "util/md5.h"
#include "util/text.h"

class BuildAssembler {
public:
    BuildAssembler(size_t pieceCount, size_t maxBytes);
    ~BuildAssembler();
    BuildAssembler(const BuildAssembler&) = delete;
    BuildAssembler& operator=(const BuildAssembler&) = delete;

    // False, with nothing appended, when the build would pass its cap.
    bool Append(const Bytes& piece);
    // How many more bytes the build may take.
    size_t Room() const { return maxBytes_ - build_.size(); }
    // The MD5 of everything appended, as 32 lower-case hex digits. Call once,
    // after the last Append.
    Text FinishDigest();
    const Bytes& build() const { return build_; }

private:
    void HashLoop();
    void WaitUntilHashed(std::unique_lock<std::mutex>& lock);
    void Grow(size_t more);

    size_t pieceCount_;
    size_t maxBytes_;
    Bytes build_;
    Md5 md5_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const char* base_ = nullptr;  // build_.data() as last handed over
    size_t handedOver_ = 0;       // bytes of build_ the thread may hash
    size_t hashed_ = 0;
    bool stop_ = false;
    std::thread worker_;
};
