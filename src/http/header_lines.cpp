/*
 * Walks a header block one CR LF line at a time, skipping a leading status line, and yields each
 * line that holds a colon as a name and a blank-trimmed value. The lookup helpers scan the whole
 * block and match names without regard to letter case.
 */
#include "http/header_lines.h"

#include "util/ascii.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

HeaderLineReader::HeaderLineReader(const Text& block) : block_(block) {
    if (block_.compare(0, 5, "HTTP/") == 0) {
        const size_t end = block_.find("\r\n");
        at_ = end == Text::npos ? block_.size() : end + 2;
    }
}

bool HeaderLineReader::Next(HeaderField& field) {
    while (at_ < block_.size()) {
        size_t end = block_.find("\r\n", at_);
        if (end == Text::npos) end = block_.size();
        const size_t start = at_;
        // At the last line this can move at_ past the block's end, and the loop test then stops.
        at_ = end + 2;
        const size_t colon = block_.find(':', start);
        // This also catches a colon that is found only on a later line; such lines, and empty
        // ones, yield nothing.
        if (colon >= end) continue;
        size_t first = colon + 1, last = end;
        while (first < last && IsBlank(block_[first])) ++first;
        while (last > first && IsBlank(block_[last - 1])) --last;
        field.name.assign(block_, start, colon - start);
        field.value.assign(block_, first, last - first);
        return true;
    }
    return false;
}

TextList HeaderValues(const Text& block, const Text& name) {
    TextList values;
    HeaderLineReader reader(block);
    HeaderField field;
    while (reader.Next(field)) {
        if (AsciiEqualsIgnoringCase(field.name, name)) values.push_back(field.value);
    }
    return values;
}

bool SingleHeaderValue(const Text& block, const Text& name, Text& value) {
    TextList values = HeaderValues(block, name);
    // Zero occurrences and several occurrences both fail, and value is emptied.
    if (values.size() != 1) {
        value.clear();
        return false;
    }
    value = std::move(values[0]);
    return true;
}

Text FirstHeaderValue(const Text& block, const Text& name) {
    HeaderLineReader reader(block);
    HeaderField field;
    while (reader.Next(field)) {
        if (AsciiEqualsIgnoringCase(field.name, name)) return field.value;
    }
    return Text();
}
