// The request loop of a product download that goes on where it broke off,
// free of Win32: what each try asks for, how an answer's head is judged, and
// how long to wait before the next try.
//
// How it works: the caller keeps one staged file. Before each try it asks
// StartTry for the extra request headers (a Range from the bytes kept, with
// the first answer's validator as If-Range). When the answer's head arrives,
// JudgeHead says whether its body is taken, and whether the file must first
// be emptied (the answer starts at byte 0: a 200, or a range that starts
// there). Each piece of the body is offered to MayKeep before it is written
// and counted by Kept after. When the try is over, FinishTry says whether the
// file is whole, whether to try again after a pause, or to give up.
//
// A range answer must prove that it comes from the file whose first bytes
// are kept: it carries the same strong validator (the entity tag, or the
// date when a date was kept) as the answer that started them. A cache that
// ignores If-Range may answer a range from a newer file; without that proof
// the kept bytes are given up and the download starts again from byte 0.
// Nothing is resumed without a validator and a known whole length, and a
// body whose end is not known (no length, not chunked) is never whole: the
// connection's end may as well be a cut.
//
// Everything in the answer's head is untrusted: a header that is missing,
// repeated, too long, negative, past 64 bits or otherwise malformed never
// lets a body land at another offset than the one asked for; the answer is
// then refused and the download starts again from 0, or stops.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "util/text.h"

// At most this many requests for one product, the first one included.
constexpr int kMaxProductTries = 10;
// The pause before the second try; it doubles up to the longest pause.
constexpr int kFirstRetryPauseMs = 1000;
constexpr int kLongestRetryPauseMs = 60 * 1000;

// A Content-Range of a partial answer, "bytes first-last/complete": first <=
// last < complete, each a plain decimal number that fits in 63 bits.
struct ContentRange {
    uint64_t first = 0, last = 0, complete = 0;
};
bool ParseContentRange(const Text& value, ContentRange& range);

// An HTTP date in its one fixed form ("Sun, 06 Nov 1994 08:49:37 GMT") as
// seconds since 1970; false for any other form or an impossible date.
bool ParseHttpDate(const Text& value, int64_t& unixSeconds);

// A Retry-After value (delta seconds, or an HTTP date measured from
// nowUnixSeconds) in milliseconds, at most kLongestRetryPauseMs; false when
// it is neither.
bool ParseRetryAfter(const Text& value, int64_t nowUnixSeconds, int& pauseMs);

// The record kept beside a partial download's file so that a run after a
// crash can ask for the rest: the validator and whole length of the answer
// that started its bytes. Three CR LF terminated lines:
//   "DAdude partial download 1", "length <decimal>", "validator <value>".
// ParseResumeRecord takes only exactly that, with a length of 1 to maxBytes
// and a strong entity tag or an HTTP date as the validator.
Text ResumeRecord(const Text& validator, uint64_t length);
bool ParseResumeRecord(const Text& record, uint64_t maxBytes, Text& validator, uint64_t& length);

// The names the program gives a product's partial download in the product's
// folder, from the program file's own name (leaf): the file that takes the
// bytes, "<leaf>.part", and its record, "<leaf>.part.info".
Text PartialDownloadName(const Text& leaf);
Text ResumeRecordName(const Text& leaf);
// True for a name the program gave a partial download of leaf: the two above
// and "<leaf>.<digits>-<digits>.part", the staged names of earlier builds.
// Letter case is ignored, as Windows does. Nothing else is ever ours.
bool IsPartialDownloadName(const Text& name, const Text& leaf);

class ProductDownload {
public:
    // maxBytes: the largest product taken; a longer one is refused.
    explicit ProductDownload(uint64_t maxBytes) : maxBytes_(maxBytes) {}

    // The headers to add to the next request. Starts a try.
    std::vector<std::pair<Text, Text>> StartTry();

    struct Head {
        bool takeBody = false;   // write the body (after emptying the file when fromStart)
        bool fromStart = false;  // the kept bytes are given up: empty the file and its digest
        Text why;                // when kept bytes were given up for want of proof: a log line
    };
    // status and headers of the answer, contentLength its Content-Length (0
    // when it has none).
    Head JudgeHead(int status, const Text& headers, uint64_t contentLength);
    // Whether size more bytes of the body fit in what the answer announced
    // (and in maxBytes). False marks the answer as overrunning it.
    bool MayKeep(uint64_t size);
    void Kept(uint64_t size) {
        kept_ += size;
        if (size > 0) progressed_ = true;
    }

    enum class Next { Done, Retry, Stop };
    struct Outcome {
        Next next = Next::Stop;
        int pauseMs = 0;  // before the next try (Retry)
    };
    // The try ended. A first try that got no answer at all (nobody listens,
    // no such host) ends the download at once: the pauses are for a server
    // that answers, and a link that breaks off. bodyWhole: the HTTP layer read the body to its announced
    // end (its status was 200 or 206). nowUnixSeconds dates a Retry-After;
    // random in [0, 1) draws the pause's jitter.
    Outcome FinishTry(bool bodyWhole, int64_t nowUnixSeconds, double random);

    // A download that goes on with kept bytes of an earlier run, whose
    // record said validator and length. False (and nothing changes) when they
    // cannot be resumed: none kept, more than length, or a record out of
    // bounds.
    bool ResumeFrom(uint64_t kept, uint64_t length, const Text& validator);
    // The kept bytes can be asked for again in a later run: the answer that
    // started them named a validator and the whole length.
    bool Resumable() const { return !validator_.empty() && announced_ > 0; }
    const Text& validator() const { return validator_; }

    uint64_t kept() const { return kept_; }
    // The whole length that the answer which started the kept bytes
    // announced (a 200's Content-Length, a 206's complete length); 0 when
    // none did.
    uint64_t announced() const { return announced_; }

private:
    enum class Verdict { None, Taken, RetryLater, RetryNow, Stop };
    void TakeValidator(const Text& headers);
    bool SameValidator(const Text& headers) const;
    Head Restart();

    uint64_t maxBytes_;
    uint64_t kept_ = 0;
    uint64_t announced_ = 0;
    uint64_t askedFrom_ = 0;  // the Range of the running try (0: none)
    uint64_t answerEnd_ = 0;  // the byte after the last the taken answer may bring
    Text validator_;          // a strong ETag, else a Last-Modified date
    bool framed_ = false;     // the taken answer's end is known (a length, a range or chunks)
    Verdict verdict_ = Verdict::None;
    bool overrun_ = false;
    Text retryAfter_;
    int tries_ = 0;
    int pauseStep_ = 0;  // doublings of the first pause
    bool progressed_ = false;  // the running try kept bytes
    bool answered_ = false;    // some try got an answer's head
};
