/*
 * Sums, under one mutex, the bytes received and expected by every live CountedDownload. Each
 * object adds its share as Expect and Received report bytes, keeps that share in its own fields,
 * and subtracts it on Restart or destruction; the totals are cleared outright once the running
 * count falls to zero.
 */
#include "catalogue/download_bytes.h"

#include <mutex>

namespace {

std::mutex bytesMutex;
DownloadBytes runningBytes;
int runningDownloads = 0;

}  // namespace

DownloadBytes RunningDownloadBytes() {
    std::lock_guard<std::mutex> lock(bytesMutex);
    return runningBytes;
}

CountedDownload::CountedDownload() {
    std::lock_guard<std::mutex> lock(bytesMutex);
    ++runningDownloads;
}

CountedDownload::~CountedDownload() {
    std::lock_guard<std::mutex> lock(bytesMutex);
    TakeBack();
    if (--runningDownloads == 0) runningBytes = DownloadBytes();
}

void CountedDownload::Expect(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(bytesMutex);
    announced_ = bytes > 0;
    expected_ += bytes;
    runningBytes.expected += bytes;
}

void CountedDownload::Restart() {
    std::lock_guard<std::mutex> lock(bytesMutex);
    TakeBack();
    announced_ = false;
}

void CountedDownload::Received(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(bytesMutex);
    received_ += bytes;
    runningBytes.received += bytes;
    // Without an announced length each arrival also counts as expected, so 100 bytes received
    // raise both totals by 100.
    if (!announced_) {
        expected_ += bytes;
        runningBytes.expected += bytes;
    }
}

void CountedDownload::TakeBack() {
    runningBytes.received -= received_;
    runningBytes.expected -= expected_;
    received_ = expected_ = 0;
}
