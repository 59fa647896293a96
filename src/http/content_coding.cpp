#include "http/content_coding.h"

#include <vector>

#include "util/ascii.h"

namespace {

Text Trimmed(const Text& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == Text::npos) return Text();
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

}  // namespace

ContentCoding ClassifyContentCoding(const Text& headers) {
    static const char kName[] = "content-encoding";
    // Every coding named, in order, over all Content-Encoding lines.
    std::vector<Text> codings;
    size_t at = 0;
    while (at < headers.size()) {
        size_t end = headers.find("\r\n", at);
        if (end == Text::npos) end = headers.size();
        const size_t colon = headers.find(':', at);
        if (colon < end && AsciiLower(Trimmed(headers.substr(at, colon - at))) == kName) {
            const Text value = headers.substr(colon + 1, end - colon - 1);
            size_t from = 0;
            for (;;) {
                const size_t comma = value.find(',', from);
                const Text coding = AsciiLower(Trimmed(value.substr(from, comma == Text::npos ? Text::npos : comma - from)));
                if (!coding.empty() && coding != "identity") codings.push_back(coding);
                if (comma == Text::npos) break;
                from = comma + 1;
            }
        }
        at = end + 2;
    }
    if (codings.empty()) return ContentCoding::Identity;
    if (codings.size() == 1 && (codings[0] == "gzip" || codings[0] == "deflate")) return ContentCoding::Compressed;
    return ContentCoding::Other;
}
