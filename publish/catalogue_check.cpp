/*
 * Checks a catalogue before it is published. CheckCatalogueText splits the bytes at CR LF and runs
 * each non-empty line through a fixed order of checks: IsValidUtf8, then Utf8ToCp936Strict, then a
 * split on "----", and then checks on the second field. That field must be a safe relative path,
 * must name a regular file in the server folder, and must not repeat an earlier name when ASCII
 * case is ignored. A line stops at its first failing check, but later lines are still checked, so
 * one run reports every bad line. The only state kept across lines is the map of names already
 * seen.
 */
#include "catalogue_check.h"

#include <iconv.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>

#include "util/ascii.h"
#include "util/path.h"

namespace {

// stat follows symbolic links, so a link to a regular file counts; a missing path or a directory
// gives false.
bool IsRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Decodes each multi-byte sequence to its code point so overlong forms, surrogates and values past
// U+10FFFF fail; two-byte overlongs are already excluded because the lead range starts at 0xC2.
bool IsValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t code;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;  // continuation byte without a lead, 0xC0/0xC1, 0xF5..
        }
        // A sequence cut short by the end of the text fails here instead of reading past it.
        if (i + length > n) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return false;  // overlong
        // F4 90 80 80 decodes to 0x110000 and fails; ED A0 80 decodes to 0xD800, a surrogate, and
        // fails.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// cp936 is cleared first and stays empty on any failure; empty input succeeds without opening a
// converter.
bool Utf8ToCp936Strict(const std::string& utf8, Text& cp936) {
    cp936.clear();
    if (utf8.empty()) return true;
    iconv_t cd = iconv_open("CP936", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // iconv advances non-const pointers, so it works on a copy of the const input.
    std::string in = utf8;
    std::string out(in.size() * 2 + 8, '\0');  // CP936 never needs more than 2 bytes per character
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // One call must consume all input; a stop on an invalid or unconvertible sequence returns -1.
    if (r == static_cast<size_t>(-1) || inLeft != 0) return false;
    // iconv counts characters it replaced without complaint as irreversible.
    if (r != 0) return false;
    cp936.assign(out.data(), out.size() - outLeft);
    return true;
}

// An empty result means no problems; line numbers start at 1.
std::vector<CatalogueProblem> CheckCatalogueText(const Bytes& catalogue, const std::string& serverDir) {
    std::vector<CatalogueProblem> problems;
    auto report = [&problems](int line, const std::string& message) { problems.push_back({line, message}); };
    if (catalogue.empty()) {
        report(1, "the catalogue is empty (the program would end with a network error)");
        return problems;
    }
    if (catalogue.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        report(1, "starts with a byte-order mark, which would become part of the first name");
    }
    std::map<std::string, int> firstLineOf;  // folded exeName -> line
    int lineNumber = 0;
    size_t at = 0;
    while (at < catalogue.size()) {
        size_t end = catalogue.find("\r\n", at);
        if (end == std::string::npos) end = catalogue.size();
        std::string line = catalogue.substr(at, end - at);
        // Past a final line without CR LF, at exceeds the size and ends the loop; a trailing CR LF
        // adds no empty line.
        at = end + 2;
        ++lineNumber;
        if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);

        // Lines are split only at CR LF, so any CR or LF left inside a line is a stray one.
        if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) {
            report(lineNumber, "a bare LF or CR: only CR LF ends a line, so the lines run together");
            continue;
        }
        if (line.find('\0') != std::string::npos) {
            report(lineNumber, "holds a NUL byte, which cuts the catalogue short");
            continue;
        }
        if (line.empty()) continue;  // skipped by the program, harmless
        if (!IsValidUtf8(line)) {
            report(lineNumber, "not valid UTF-8");
            continue;
        }
        Text converted;
        if (!Utf8ToCp936Strict(line, converted)) {
            report(lineNumber, "holds a character that code page 936 cannot represent");
            continue;
        }
        // Fields are judged in their CP936 form; the UTF-8 split serves only the file lookup and
        // the messages.
        const TextList fields = SplitText(converted, "----");
        if (fields.size() < 2) {
            report(lineNumber, "fewer than two fields separated by \"----\"; the line would be skipped");
            continue;
        }
        // The same field in its UTF-8 form names the file in the server folder.
        const TextList utf8Fields = SplitText(line, "----");
        const Text& exeName = fields[1];
        const std::string exeNameUtf8 = utf8Fields.size() > 1 ? utf8Fields[1] : std::string();
        if (!IsSafeRelativePath(exeName)) {
            report(lineNumber, "exeName \"" + exeNameUtf8 + "\" is empty, would leave the install directory or is no plain file name");
            continue;
        }
        // Backslashes become slashes, so "sub\a.exe" is looked up as serverDir/sub/a.exe. A
        // missing file does not stop the duplicate check.
        std::string filePath = serverDir + "/" + exeNameUtf8;
        for (char& c : filePath) {
            if (c == '\\') c = '/';
        }
        if (!IsRegularFile(filePath)) {
            report(lineNumber, "the program file \"" + exeNameUtf8 + "\" is not in " + serverDir);
        }
        // Windows file names ignore ASCII case: two such names install to one file.
        const auto [it, inserted] = firstLineOf.emplace(AsciiLower(exeName), lineNumber);
        if (!inserted) {
            report(lineNumber, "exeName \"" + exeNameUtf8 + "\" repeats line " + std::to_string(it->second));
        }
    }
    return problems;
}
