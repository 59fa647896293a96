// The serve tool's reading of a request head on arbitrary bytes, as it
// comes off the socket (up to the blank line that ends it): no crash, a
// refusal is one of the statuses the tool answers with, a file is asked for
// only by GET or HEAD with a Host the tool serves, and its name stays below
// the folder; a refused request line closes the connection. The Range and
// If-Range it reads give an answer inside the file, for a file of each size.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "static_server.h"
#include "util/path.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<std::string> kHosts = {"127.0.0.1:5173", "relay.example:8080"};
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string head = bytes.substr(0, bytes.find("\r\n\r\n"));
    const RequestHead request = ParseRequestHead(head, kHosts);

    const int s = request.status;
    Check(s == 0 || s == 400 || s == 403 || s == 404 || s == 405 || s == 421);
    if (request.version.rfind("HTTP/1.", 0) != 0 || request.target.empty()) Check(s == 400 && !request.keepAlive);
    if (s == 0) {
        Check(request.method == "GET" || request.method == "HEAD");
        Check(request.version.rfind("HTTP/1.", 0) == 0);
        const std::string lower = Lower(head);
        Check(lower.find(kHosts[0]) != std::string::npos || lower.find(kHosts[1]) != std::string::npos);
        Check(!request.relative.empty() && request.relative[0] != '/' && request.relative.back() != '/');
        Check(IsSafeRelativePath(request.relative));
        Check(request.relative.find('\\') == std::string::npos);
        Check(request.relative.find('\0') == std::string::npos);
    }

    for (const unsigned long long fileSize : {0ULL, 1ULL, 1000ULL, 1ULL << 40}) {
        const RangeAnswer range =
            AnswerRange(request.range, request.ifRange, fileSize, "\"3e8-1-2\"", "Thu, 01 Jan 1970 00:00:01 GMT");
        Check(range.status == 200 || range.status == 206 || range.status == 416);
        if (range.status == 206) Check(range.first <= range.last && range.last < fileSize);
    }
    return 0;
}
