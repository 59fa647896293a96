#include "update/build_assembly.h"

#include <algorithm>
#include <system_error>

BuildAssembler::BuildAssembler(size_t pieceCount, size_t maxBytes) : pieceCount_(pieceCount), maxBytes_(maxBytes) {
    try {
        worker_ = std::thread([this] { HashLoop(); });
    } catch (const std::system_error&) {
        // No second thread: Append hashes inline.
    }
}

BuildAssembler::~BuildAssembler() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void BuildAssembler::HashLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || handedOver_ > hashed_; });
        if (handedOver_ == hashed_) return;  // stopped with nothing left
        const char* from = base_ + hashed_;
        const size_t size = handedOver_ - hashed_;
        lock.unlock();
        md5_.Update(from, size);
        lock.lock();
        hashed_ += size;
        changed_.notify_all();
    }
}

void BuildAssembler::WaitUntilHashed(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return hashed_ == handedOver_; });
}

void BuildAssembler::Grow(size_t more) {
    // The reservation is a hint: a list of many large pieces must not ask
    // for more than the cap (or overflow a 32-bit size).
    size_t want = build_.size() + more;
    if (build_.empty() && pieceCount_ > 0) {
        want = more > maxBytes_ / pieceCount_ ? maxBytes_ : more * pieceCount_;
    } else {
        want = std::max(want, std::min(build_.capacity() * 2, maxBytes_));
    }
    ReserveExactly(build_, std::max(want, build_.size() + more));
}

bool BuildAssembler::Append(const Bytes& piece) {
    if (piece.size() > Room()) return false;
    if (!worker_.joinable()) {
        if (build_.size() + piece.size() > build_.capacity()) Grow(piece.size());
        build_ += piece;
        md5_.Update(piece);
        return true;
    }
    if (build_.size() + piece.size() > build_.capacity()) {
        // The buffer moves: the thread must be done with the old one first.
        std::unique_lock<std::mutex> lock(mutex_);
        WaitUntilHashed(lock);
        Grow(piece.size());
    }
    // Writes only past the handed-over bytes, which the thread may be reading.
    build_.append(piece);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        base_ = build_.data();
        handedOver_ = build_.size();
    }
    changed_.notify_all();
    return true;
}

Text BuildAssembler::FinishDigest() {
    if (worker_.joinable()) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            WaitUntilHashed(lock);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    return md5_.FinalHex();
}
