#include "http/content_coding.h"

#include <vector>

#include "http/header_lines.h"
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
    HeaderLineReader reader(headers);
    HeaderField field;
    while (reader.Next(field)) {
        // A name with white space around it, or a folded line that names the
        // coding, still counts: a body that may be encoded is not the file.
        if (AsciiLower(Trimmed(field.name)) == kName) {
            const Text& value = field.value;
            size_t from = 0;
            for (;;) {
                const size_t comma = value.find(',', from);
                const Text coding = AsciiLower(Trimmed(value.substr(from, comma == Text::npos ? Text::npos : comma - from)));
                if (!coding.empty() && coding != "identity") codings.push_back(coding);
                if (comma == Text::npos) break;
                from = comma + 1;
            }
        }
    }
    if (codings.empty()) return ContentCoding::Identity;
    if (codings.size() == 1 && (codings[0] == "gzip" || codings[0] == "deflate")) return ContentCoding::Compressed;
    return ContentCoding::Other;
}
