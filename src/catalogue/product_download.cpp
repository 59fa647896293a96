/*
 * Parses and judges what a resumable product download needs. The free helpers parse decimal
 * numbers, fixed-form HTTP dates, Content-Range and Retry-After values, and the resume record,
 * which is three lines. ProductDownload runs each try in a set order: StartTry, then JudgeHead on
 * the answer's head, then MayKeep and Kept around each body piece, then FinishTry. These steps
 * share kept_, announced_, validator_, answerEnd_ and verdict_. JudgeHead sets the verdict and the
 * end that MayKeep and FinishTry later read. Restart zeroes kept_ whenever the bytes kept so far
 * are given up.
 */
#include "catalogue/product_download.h"

#include <algorithm>
#include <cstring>

#include "http/content_length.h"
#include "http/header_lines.h"
#include "util/ascii.h"

namespace {

// length bytes of a from at, against all of b.
bool EqualsIgnoringCase(const Text& a, size_t at, size_t length, const Text& b) {
    // Callers check sizes before calling, so at never passes a.size(), where substr would throw.
    // The substr call clips length to what is left after at.
    return AsciiEqualsIgnoringCase(std::string_view(a).substr(at, length), b);
}

// A plain decimal number of 1 to 18 digits (so it always fits in 63 bits)
// from text[at], which is moved past it.
bool ParseDecimal(const Text& text, size_t& at, uint64_t& number) {
    const size_t start = at;
    number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // The loop stops at a 19th digit. Eighteen nines still fit below 2^63, so number never
        // overflows, and a longer run fails instead of being cut short.
        if (at - start == 18) return false;
        number = number * 10 + static_cast<uint64_t>(text[at] - '0');
        ++at;
    }
    // A run with no digits fails and leaves at where it was.
    return at > start;
}

bool Expect(const Text& text, size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

// Exactly count digits at text[at].
bool FixedDigits(const Text& text, size_t at, size_t count, int& number) {
    // Checked before any read. For example, a year at 12 with count 4 needs a size of at least 16.
    if (at + count > text.size()) return false;
    number = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + (text[i] - '0');
    }
    return true;
}

// Counts days from 1970-01-01 in the Gregorian calendar, using 400-year eras of 146097 days and
// years that start in March. For 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
// 4*146097+135080-719468 = 0.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // January and February count as the end of the year before, so a leap day falls last in its
    // year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A strong entity tag: a quoted string of visible characters without quotes
// inside. A weak one ("W/" before it) cannot guard a range.
bool IsStrongEntityTag(const Text& tag) {
    // Even with the longest tag, a record is 27+27+268 = 322 bytes, below the 512 that
    // ParseResumeRecord accepts.
    if (tag.size() < 2 || tag.size() > 256 || tag.front() != '"' || tag.back() != '"') return false;
    for (size_t i = 1; i + 1 < tag.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(tag[i]);
        // Space, control bytes, DEL and an inner quote are refused. Bytes of 0x80 and above pass.
        if (c == '"' || c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool IsHttpDate(const Text& value) {
    int64_t seconds = 0;
    return ParseHttpDate(value, seconds);
}

const char kRecordHead[] = "DAdude partial download 1\r\n";

// "<name> <value>\r\n" at text[at], which is moved past it.
bool RecordLine(const Text& text, size_t& at, const Text& name, Text& value) {
    // The name must be followed by one space. A line that is only the name fails. The value may be
    // empty or hold spaces, and the parsing that follows judges it.
    const size_t end = text.find("\r\n", at);
    if (end == Text::npos || text.compare(at, name.size(), name) != 0 || at + name.size() >= end ||
        text[at + name.size()] != ' ')
        return false;
    value = text.substr(at + name.size() + 1, end - at - name.size() - 1);
    at = end + 2;
    return true;
}

}  // namespace

// Writes the lines in the order ParseResumeRecord reads them. For example, a validator of "abc" in
// quotes with length 1000 gives the head line, then "length 1000", then the validator line, each
// ending in CR LF.
Text ResumeRecord(const Text& validator, uint64_t length) {
    return kRecordHead + Text("length ") + std::to_string(static_cast<unsigned long long>(length)) +
           "\r\nvalidator " + validator + "\r\n";
}

bool ParseResumeRecord(const Text& record, uint64_t maxBytes, Text& validator, uint64_t& length) {
    const size_t headSize = sizeof kRecordHead - 1;
    // The size is capped before any search. The compare covers the head's own CR LF.
    if (record.size() > 512 || record.compare(0, headSize, kRecordHead) != 0) return false;
    size_t at = headSize;
    Text number, value;
    // Nothing may follow the validator line.
    if (!RecordLine(record, at, "length", number) || !RecordLine(record, at, "validator", value) ||
        at != record.size())
        return false;
    size_t digitsAt = 0;
    uint64_t parsed = 0;
    // ParseDecimal fails on an empty number, so number[0] is only read when it exists. A leading
    // '0' refuses both zero and padded lengths such as "0100".
    if (!ParseDecimal(number, digitsAt, parsed) || digitsAt != number.size() || number[0] == '0' ||
        parsed > maxBytes)
        return false;
    // Only the two validator kinds that ResumeFrom also accepts pass.
    if (!IsStrongEntityTag(value) && !IsHttpDate(value)) return false;
    validator = value;
    length = parsed;
    return true;
}

Text PartialDownloadName(const Text& leaf) { return leaf + ".part"; }
Text ResumeRecordName(const Text& leaf) { return leaf + ".part.info"; }

bool IsPartialDownloadName(const Text& name, const Text& leaf) {
    if (leaf.empty()) return false;
    for (const Text& ours : {PartialDownloadName(leaf), ResumeRecordName(leaf)})
        if (EqualsIgnoringCase(name, 0, name.size(), ours)) return true;
    // "<leaf>.<pid>-<n>.part"
    const Text tail = ".part";
    // The shortest legacy name is the leaf, a dot, "1-2" and ".part". For example, leaf "a.exe"
    // and name "A.EXE.12-3.part" pass with middle "12-3".
    if (name.size() < leaf.size() + 1 + 3 + tail.size() || !EqualsIgnoringCase(name, 0, leaf.size(), leaf) ||
        name[leaf.size()] != '.' || !EqualsIgnoringCase(name, name.size() - tail.size(), tail.size(), tail))
        return false;
    const Text middle = name.substr(leaf.size() + 1, name.size() - leaf.size() - 1 - tail.size());
    size_t at = 0;
    uint64_t number = 0;
    // number is overwritten; only the shape of digits, a dash and digits matters, each run 1 to 18
    // digits.
    return ParseDecimal(middle, at, number) && Expect(middle, at, '-') && ParseDecimal(middle, at, number) &&
           at == middle.size();
}

bool ParseContentRange(const Text& value, ContentRange& range) {
    if (value.size() < 6 || !EqualsIgnoringCase(value, 0, 5, "bytes") || value[5] != ' ') return false;
    size_t at = 6;
    ContentRange r;
    if (!ParseDecimal(value, at, r.first) || !Expect(value, at, '-') || !ParseDecimal(value, at, r.last) ||
        !Expect(value, at, '/') || !ParseDecimal(value, at, r.complete) || at != value.size()) {
        return false;
    }
    // "bytes 100-199/1000" passes. "bytes 0-1000/1000" fails because last must stay below
    // complete.
    if (r.first > r.last || r.last >= r.complete) return false;
    range = r;
    return true;
}

bool ParseHttpDate(const Text& value, int64_t& unixSeconds) {
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The fixed offsets are: day name 0-2, ", " 3-4, day 5-6, month 8-10, year 12-15, then hour,
    // minute and second at 17, 20 and 23, with " GMT" at 25.
    if (value.size() != 29 || value.compare(3, 2, ", ") != 0 || value[7] != ' ' || value[11] != ' ' ||
        value[16] != ' ' || value[19] != ':' || value[22] != ':' || value.compare(25, 4, " GMT") != 0) {
        return false;
    }
    // The day name must be one of the seven, but it is not checked against the date.
    if (std::none_of(std::begin(kDays), std::end(kDays), [&](const char* d) { return value.compare(0, 3, d) == 0; }))
        return false;
    int month = 0;
    while (month < 12 && value.compare(8, 3, kMonths[month]) != 0) ++month;
    int day, year, hour, minute, second;
    // month reaching 12 means that no month name matched.
    if (month == 12 || !FixedDigits(value, 5, 2, day) || !FixedDigits(value, 12, 4, year) ||
        !FixedDigits(value, 17, 2, hour) || !FixedDigits(value, 20, 2, minute) || !FixedDigits(value, 23, 2, second)) {
        return false;
    }
    static const int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // kMonthDays lets February reach 29, and the leap test refuses day 29 in common years. A
    // second of 60 allows a leap second. Refusing years before 1970 keeps the result from going
    // negative.
    if (year < 1970 || day < 1 || day > kMonthDays[month] || (month == 1 && day == 29 && !leap) || hour > 23 ||
        minute > 59 || second > 60) {
        return false;
    }
    // For "Sun, 06 Nov 1994 08:49:37 GMT", the month index is 10 and the date is day 9075, which
    // gives 784080000 + 28800 + 2940 + 37 = 784111777.
    unixSeconds = DaysFromCivil(year, month + 1, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

bool ParseRetryAfter(const Text& value, int64_t nowUnixSeconds, int& pauseMs) {
    size_t at = 0;
    uint64_t seconds = 0;
    if (ParseDecimal(value, at, seconds) && at == value.size()) {
        // The seconds are capped at 60 before they are multiplied, so an 18-digit delta cannot
        // overflow int. For example, "120" gives 60000.
        pauseMs = static_cast<int>(std::min<uint64_t>(seconds, kLongestRetryPauseMs / 1000) * 1000);
        return true;
    }
    int64_t when = 0;
    if (!ParseHttpDate(value, when)) return false;
    // A date already past gives a pause of 0.
    const int64_t wait = std::max<int64_t>(0, when - nowUnixSeconds);
    pauseMs = static_cast<int>(std::min<int64_t>(wait, kLongestRetryPauseMs / 1000) * 1000);
    return true;
}

std::vector<std::pair<Text, Text>> ProductDownload::StartTry() {
    // tries_ is counted against kMaxProductTries in FinishTry. The flags below are per try.
    ++tries_;
    verdict_ = Verdict::None;
    overrun_ = false;
    progressed_ = false;
    retryAfter_.clear();
    // Without a validator nothing tells this file from a newer one of the
    // same name, and the kept bytes could be joined to another file's end:
    // such a download starts again from 0.
    // Nor does a range make sense without the whole length it must end at.
    askedFrom_ = kept_ > 0 && Resumable() ? kept_ : 0;
    std::vector<std::pair<Text, Text>> headers;
    if (askedFrom_ > 0) {
        // The range is open-ended from the bytes kept; for example, 5000 kept gives "bytes=5000-".
        headers.emplace_back("Range", "bytes=" + std::to_string(askedFrom_) + "-");
        headers.emplace_back("If-Range", validator_);
    }
    return headers;
}

// A weak or malformed ETag falls back to Last-Modified. When neither is usable, validator_ is
// cleared, which makes Resumable false.
void ProductDownload::TakeValidator(const Text& headers) {
    Text value;
    int64_t date = 0;
    if (SingleHeaderValue(headers, "ETag", value) && IsStrongEntityTag(value)) {
        validator_ = value;
    } else if (SingleHeaderValue(headers, "Last-Modified", value) && ParseHttpDate(value, date)) {
        validator_ = value;
    } else {
        validator_.clear();
    }
}

bool ProductDownload::SameValidator(const Text& headers) const {
    Text value;
    if (validator_.empty()) return false;
    // A kept entity tag is matched by the same strong tag, a kept date (the
    // answer had no strong tag) by the same date.
    const bool tag = validator_.front() == '"';
    // The comparison is byte for byte, so the same date written in another form does not match.
    return SingleHeaderValue(headers, tag ? "ETag" : "Last-Modified", value) && value == validator_ &&
           (tag ? IsStrongEntityTag(value) : IsHttpDate(value));
}

bool ProductDownload::ResumeFrom(uint64_t kept, uint64_t length, const Text& validator) {
    if (kept == 0 || kept > length || length > maxBytes_ || validator.empty()) return false;
    if (!IsStrongEntityTag(validator) && !IsHttpDate(validator)) return false;
    kept_ = kept;
    announced_ = length;
    validator_ = validator;
    // A record always carries a whole length, so the body's end is known.
    framed_ = true;
    return true;
}

ProductDownload::Head ProductDownload::Restart() {
    // validator_ and announced_ are left as they are. Callers that take a new body from byte 0 set
    // them again.
    kept_ = 0;
    Head head;
    head.fromStart = true;
    return head;
}

ProductDownload::Head ProductDownload::JudgeHead(int status, const Text& headers, uint64_t contentLength) {
    answered_ = true;
    if (status == 200) {
        if (contentLength > maxBytes_) {
            verdict_ = Verdict::Stop;
            return Head();
        }
        Head head = Restart();
        head.takeBody = true;
        verdict_ = Verdict::Taken;
        announced_ = contentLength;
        // A Content-Length of 0 means none was given, and then MayKeep is bounded only by
        // maxBytes_.
        answerEnd_ = contentLength > 0 ? contentLength : maxBytes_;
        Text coding;
        // Without a length, only a chunked body has a known end. Any other body ends wherever the
        // connection closes.
        framed_ = contentLength > 0 ||
                  (SingleHeaderValue(headers, "Transfer-Encoding", coding) && IsPlainChunkedTransfer(coding));
        TakeValidator(headers);
        return head;
    }
    if (status == 206) {
        Text value;
        ContentRange range;
        // The range must start where it was asked, fit in maxBytes_, agree with Content-Length,
        // and keep the whole length announced before. For example, asking from 5000 with 10000
        // announced, "bytes 5000-9999/10000" with Content-Length 5000 passes.
        const bool continues = SingleHeaderValue(headers, "Content-Range", value) && ParseContentRange(value, range) &&
                               range.first == askedFrom_ && range.complete <= maxBytes_ &&
                               (contentLength == 0 || contentLength == range.last - range.first + 1) &&
                               (askedFrom_ == 0 || announced_ == 0 || range.complete == announced_);
        if (!continues) {
            verdict_ = Verdict::RetryNow;
            return Restart();
        }
        if (range.first > 0 && !SameValidator(headers)) {
            // Perhaps a cache that ignored If-Range, answering from a newer
            // file: its bytes would be joined to another file's start.
            Text given;
            // A range starting past 0 was asked for, which needs Resumable, so validator_ is not
            // empty here.
            const bool tag = validator_.front() == '"';
            if (!SingleHeaderValue(headers, tag ? "ETag" : "Last-Modified", given)) given = "none";
            // The text is clipped to 80 bytes and control bytes are replaced, so the log line
            // stays one short line.
            given = given.substr(0, 80);
            for (char& c : given)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
            verdict_ = Verdict::RetryNow;
            Head head = Restart();
            head.why = "range answer not of the kept file (validator " + validator_ + " kept, " +
                       given + " given): the download starts again from byte 0";
            return head;
        }
        verdict_ = Verdict::Taken;
        answerEnd_ = range.last + 1;
        framed_ = true;
        // A range starting at 0 acts like a fresh answer: the file is emptied, and its complete
        // length and validator are taken.
        if (range.first == 0) {
            Head head = Restart();
            head.takeBody = true;
            announced_ = range.complete;
            TakeValidator(headers);
            return head;
        }
        // A continuing range keeps kept_; answerEnd_ = last+1 bounds what MayKeep lets through.
        Head head;
        head.takeBody = true;
        return head;
    }
    // A 416 to a request without a Range falls through to Stop.
    if (status == 416 && askedFrom_ > 0) {
        // The kept bytes no longer fit the file on the server.
        verdict_ = Verdict::RetryNow;
        return Restart();
    }
    if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
        verdict_ = Verdict::RetryLater;
        // The raw value is kept and only parsed in FinishTry, against the current time.
        SingleHeaderValue(headers, "Retry-After", retryAfter_);
        return Head();
    }
    verdict_ = Verdict::Stop;
    return Head();
}

bool ProductDownload::MayKeep(uint64_t size) {
    // Testing kept_ > answerEnd_ first keeps the subtraction from wrapping. With answerEnd_ 10000,
    // kept_ 9990 and size 20, the piece is refused because 20 > 10.
    if (verdict_ != Verdict::Taken || kept_ > answerEnd_ || size > answerEnd_ - kept_) {
        overrun_ = true;
        return false;
    }
    return true;
}

ProductDownload::Outcome ProductDownload::FinishTry(bool bodyWhole, int64_t nowUnixSeconds, double random) {
    Outcome outcome;
    // answered_ stays set once any try got a head. A download whose tries never got one stops.
    if (verdict_ == Verdict::Stop || overrun_ || !answered_) return outcome;
    // An answer read to its end that brought nothing is no product.
    if (verdict_ == Verdict::Taken && bodyWhole && kept_ == 0) return outcome;
    // A body without a known end that stopped with the connection may be
    // cut anywhere: never whole.
    if (verdict_ == Verdict::Taken && bodyWhole && framed_) {
        // An unframed 200 never gets here. A chunked 200 without a length counts as whole once
        // read to its end.
        if (announced_ == 0 || kept_ == announced_) {
            outcome.next = kept_ > 0 ? Next::Done : Next::Stop;
            return outcome;
        }
        // A whole partial answer that ended before the file's end: the next
        // try asks for the rest at once.
        verdict_ = Verdict::RetryNow;
    }
    // The cap on tries also holds for RetryNow, so immediate retries cannot loop without end.
    if (tries_ >= kMaxProductTries) return outcome;
    outcome.next = Next::Retry;
    if (verdict_ == Verdict::RetryNow) return outcome;
    // A try that kept bytes shows the link works again: the pauses start
    // over from the first.
    if (progressed_) pauseStep_ = 0;
    // The pause doubles per step: step 0 gives 1000, step 5 gives 32000, and step 6 would give
    // 64000 but is capped at 60000. Limiting the shift to 16 keeps it within int.
    const int base = std::min(kLongestRetryPauseMs, kFirstRetryPauseMs << std::min(pauseStep_, 16));
    ++pauseStep_;
    const double r = random >= 0 && random < 1 ? random : 0;
    // The jitter takes off up to a quarter: base 4000 with r 0.5 gives 3500. A random value
    // outside [0, 1) counts as 0.
    outcome.pauseMs = base - static_cast<int>(base * r / 4);
    int asked = 0;
    if (!retryAfter_.empty() && ParseRetryAfter(retryAfter_, nowUnixSeconds, asked))
        outcome.pauseMs = std::max(outcome.pauseMs, asked);
    return outcome;
}
