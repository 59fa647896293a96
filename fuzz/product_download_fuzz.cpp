// A product download's tries against arbitrary answers: no crash, no hang,
// and whatever the heads say, a Range always asks for exactly the bytes kept,
// a body is written only at the end of them (or from 0), the bytes kept never
// pass the largest product or the length announced, pauses stay within a
// minute, and the tries end within kMaxProductTries.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "catalogue/product_download.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int kStatuses[] = {0, 200, 200, 206, 206, 206, 416, 408, 429, 503, 404, 302, 204, 500};
    constexpr uint64_t kMax = 1 << 20;
    ProductDownload download(kMax);
    size_t at = 0;
    for (int tries = 1;; ++tries) {
        if (tries > kMaxProductTries) std::abort();
        uint64_t asked = 0;
        for (const auto& header : download.StartTry()) {
            if (header.first != "Range") continue;
            if (header.second != "bytes=" + std::to_string(download.kept()) + "-") std::abort();
            asked = download.kept();
        }
        if (at + 6 > size) return 0;
        const int status = kStatuses[data[at] % (sizeof kStatuses / sizeof kStatuses[0])];
        const uint64_t contentLength = (uint64_t(data[at + 1]) << 16 | uint64_t(data[at + 2]) << 8) % (kMax + 2);
        uint64_t body = uint64_t(data[at + 3]) << 12;
        const bool whole = data[at + 4] & 1;
        size_t headerLength = data[at + 5];
        at += 6;
        if (headerLength > size - at) headerLength = size - at;
        const Text headers(reinterpret_cast<const char*>(data + at), headerLength);
        at += headerLength;

        bool taken = false;
        if (status != 0) {
            const uint64_t keptBefore = download.kept();
            const ProductDownload::Head head = download.JudgeHead(status, headers, contentLength);
            if (head.fromStart && download.kept() != 0) std::abort();
            if (head.takeBody && !head.fromStart && (download.kept() != keptBefore || keptBefore != asked))
                std::abort();  // appended anywhere but where the Range asked
            taken = head.takeBody;
        }
        while (taken && body > 0) {
            const uint64_t piece = body > 4096 ? 4096 : body;
            if (!download.MayKeep(piece)) break;
            download.Kept(piece);
            body -= piece;
        }
        if (download.kept() > kMax || (download.announced() > 0 && download.kept() > download.announced()))
            std::abort();
        const ProductDownload::Outcome outcome = download.FinishTry(taken && whole, 784111777, 0.5);
        if (outcome.next == ProductDownload::Next::Done) {
            if (download.kept() == 0 || (download.announced() > 0 && download.kept() != download.announced()))
                std::abort();
            return 0;
        }
        if (outcome.next == ProductDownload::Next::Stop) return 0;
        if (outcome.pauseMs < 0 || outcome.pauseMs > kLongestRetryPauseMs) std::abort();
    }
}
