#include "static_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "http/header_lines.h"
#include "util/ascii.h"
#include "util/path.h"

namespace {

// A head still without its blank line past this size gets 431 and the connection is closed.
constexpr size_t kMaxHeaderBytes = 16 * 1024;

// Closes its descriptor once, whichever way the scope is left.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Release hands the descriptor on without closing it; Reset closes the current one before
    // taking another.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// -1 for anything but a hex digit, upper or lower case.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; a partial
        // send continues from where it stopped, and EINTR retries.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The bytes [offset, end) of file.
bool SendFileBody(int fd, int file, off_t offset, off_t end) {
    while (offset < end) {
        // sendfile advances offset itself; a return of 0, as when the file shrank below end, ends
        // the loop with false instead of spinning.
        const ssize_t n = sendfile(fd, file, &offset, static_cast<size_t>(end - offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
    }
    return true;
}

const char* ReasonOf(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 416: return "Range Not Satisfiable";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 421: return "Misdirected Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 431: return "Request Header Fields Too Large";
        // Any status not listed gets the reason "Error".
        default: return "Error";
    }
}

std::string ContentTypeOf(const std::string& path) {
    // The extension runs from the last dot, lowercased: "list.HTML" gives text/html, while
    // "v1.2/file" gives ".2/file" and so application/octet-stream.
    const size_t dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : AsciiLower(path.substr(dot));
    if (ext == ".html" || ext == ".htm") return "text/html";
    if (ext == ".txt") return "text/plain";
    return "application/octet-stream";
}

// A plain decimal number of 1 to 18 digits, the whole of text.
bool ParseOffset(const std::string& text, unsigned long long& number) {
    // At most 18 digits keep the value below 10^18, so the multiply never overflows 64 bits; empty
    // text, signs and spaces are refused.
    if (text.empty() || text.size() > 18) return false;
    number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<unsigned long long>(c - '0');
    }
    return true;
}

// A strong entity tag from what changes when the file is replaced or
// rewritten in place: its size, its time to the nanosecond and its inode.
std::string EntityTag(const struct stat& st) {
    char tag[96];
    // Each field in hex: a 2500-byte file starts the tag with "9c4"; the modification time is
    // folded into one count of nanoseconds.
    snprintf(tag, sizeof tag, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(st.st_size),
             static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL +
                 static_cast<unsigned long long>(st.st_mtim.tv_nsec),
             static_cast<unsigned long long>(st.st_ino));
    return tag;
}

std::string HttpDate(time_t when) {
    // Fixed name tables, so the date does not follow the process locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm t;
    // An empty string if the time cannot be converted.
    if (!gmtime_r(&when, &t)) return std::string();
    char text[40];
    snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday,
             kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

}  // namespace

// Answers one Range header for a file of size bytes: a default RangeAnswer means the whole file,
// 206 carries inclusive first and last bytes, and 416 a range that starts past the end. With size
// 2500, "bytes=-500" gives 2000-2499, "bytes=-5000" 0-2499, "bytes=2000-9999" 2000-2499,
// "bytes=2500-" 416, and "bytes=5-3" the whole file.
RangeAnswer AnswerRange(const std::string& range, const std::string& ifRange, unsigned long long size,
                        const std::string& etag, const std::string& lastModified) {
    RangeAnswer whole;
    // The unit is matched case-insensitively; any other unit or an absent header leaves the whole
    // file.
    if (range.size() < 6 || AsciiLower(range.substr(0, 6)) != "bytes=") return whole;
    // A range guarded by another version of the file: the whole new one.
    if (!ifRange.empty() && ifRange != etag && ifRange != lastModified) return whole;
    // Several ranges would need a multipart answer; the whole file does too.
    const std::string spec = range.substr(6);
    const size_t dash = spec.find('-');
    if (dash == std::string::npos || spec.find(',') != std::string::npos) return whole;
    unsigned long long first = 0, last = 0;
    RangeAnswer answer;
    if (dash == 0) {  // the last n bytes
        if (!ParseOffset(spec.substr(1), last)) return whole;
        // "bytes=-0" asks for nothing, and an empty file has no last bytes: both are
        // unsatisfiable.
        if (last == 0 || size == 0) {
            answer.status = 416;
            return answer;
        }
        answer.status = 206;
        // A suffix longer than the file starts at byte 0.
        answer.first = size - std::min(last, size);
        answer.last = size - 1;
        return answer;
    }
    if (!ParseOffset(spec.substr(0, dash), first)) return whole;
    const std::string end = spec.substr(dash + 1);
    if (end.empty()) {
        // An open end runs to the last byte; for an empty file the first >= size check below then
        // answers 416.
        last = size == 0 ? 0 : size - 1;
    } else if (!ParseOffset(end, last) || last < first) {
        return whole;  // no valid range: the header is ignored
    }
    if (first >= size) {
        answer.status = 416;
        return answer;
    }
    answer.status = 206;
    answer.first = first;
    // A last byte past the end is cut back to the end.
    answer.last = std::min(last, size - 1);
    return answer;
}

ParsedTarget ParseRequestTarget(const std::string& target) {
    ParsedTarget result;
    // Query and fragment are cut before decoding, so an encoded "?" stays part of the name.
    std::string path = target.substr(0, target.find_first_of("?#"));
    if (path.empty() || path[0] != '/') {
        result.status = 400;
        return result;
    }
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%') {
            // Two characters must follow a "%" and both must be hex: "%2" at the end or "%zz"
            // gives 400.
            const int hi = i + 2 < path.size() ? HexValue(path[i + 1]) : -1;
            const int lo = hi >= 0 ? HexValue(path[i + 2]) : -1;
            if (lo < 0) {
                result.status = 400;
                return result;
            }
            // A decoded "%2F" becomes a "/" and so a separator, and "%00" a NUL; both are checked
            // with the rest below.
            decoded += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            decoded += path[i];
        }
    }
    // The leading "/" is dropped; the rest is relative to the served folder.
    result.relative = decoded.substr(1);
    if (result.relative.empty() || result.relative.back() == '/') {
        result.status = 404;  // no directory listings
        return result;
    }
    // A "\" is an ordinary file name byte here but a separator to Windows
    // clients; refusing it keeps both readings inside the folder.
    if (!IsSafeRelativePath(result.relative) || result.relative.find('\\') != std::string::npos ||
        result.relative.find('\0') != std::string::npos) {
        result.status = 403;
    }
    return result;
}

RequestHead ParseRequestHead(const std::string& head, const std::vector<std::string>& hosts) {
    RequestHead request;
    // The head is split at its first line break; a head without one has a request line and no
    // headers.
    const size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const std::string headers = lineEnd == std::string::npos ? std::string() : head.substr(lineEnd + 2);

    const std::string lengthText = FirstHeaderValue(headers, "content-length");
    // strtoull reads the leading digits; text it cannot read counts as no body.
    request.bodyLength = lengthText.empty() ? 0 : std::strtoull(lengthText.c_str(), nullptr, 10);

    const size_t sp1 = requestLine.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? std::string::npos : requestLine.find(' ', sp1 + 1);
    // The request line is split at its first two spaces; fewer give an empty target or version,
    // and so 400 below.
    request.method = requestLine.substr(0, sp1);
    request.target = sp2 == std::string::npos ? std::string() : requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    request.version = sp2 == std::string::npos ? std::string() : requestLine.substr(sp2 + 1);
    const std::string connectionHeader = AsciiLower(FirstHeaderValue(headers, "connection"));
    // HTTP/1.1 keeps the connection unless "close" is sent, other versions only with "keep-alive";
    // the value is compared whole, in lower case.
    request.keepAlive = request.version == "HTTP/1.1" ? connectionHeader != "close" : connectionHeader == "keep-alive";

    // Checks go in order, the request line, then the Host, then the method, then the target, so
    // the first that fails sets the status.
    if (request.version.rfind("HTTP/1.", 0) != 0 || request.target.empty()) {
        request.status = 400;
        request.keepAlive = false;
    } else if (std::find(hosts.begin(), hosts.end(), AsciiLower(FirstHeaderValue(headers, "host"))) == hosts.end()) {
        request.status = 421;  // another name for this address: not the vendor's own request
    } else if (request.method != "GET" && request.method != "HEAD") {
        request.status = 405;
    } else {
        const ParsedTarget parsed = ParseRequestTarget(request.target);
        request.status = parsed.status;
        request.relative = parsed.relative;
    }
    // Range and If-Range are read whatever the status; ServeConnection uses them only for a file
    // it found.
    request.range = FirstHeaderValue(headers, "range");
    request.ifRange = FirstHeaderValue(headers, "if-range");
    return request;
}

// Returns a descriptor the caller then owns, or -1 for any refusal.
int OpenServedFile(int dirFd, const std::string& relative) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        parts.push_back(relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    for (const std::string& part : parts) {
        // An empty part, as from "//", and any part starting with ".", including "." and "..", is
        // refused before anything is opened.
        if (part.empty() || part[0] == '.') return -1;
    }
    const std::string last = AsciiLower(parts.back());
    // Names ending in ".key" or ".pem", in any case, are never served: "Vendor.KEY" gives -1.
    for (const std::string key : {".key", ".pem"}) {
        if (last.size() >= key.size() && last.compare(last.size() - key.size(), key.size(), key) == 0) return -1;
    }
    // A duplicate of dirFd, so each step of the walk can close the folder before it without
    // closing the caller's descriptor.
    Descriptor folder(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    for (size_t i = 0; i + 1 < parts.size() && folder.Valid(); ++i) {
        // O_NOFOLLOW with O_DIRECTORY makes a symbolic link at any folder level fail the open,
        // which ends the loop through Valid.
        folder.Reset(openat(folder.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!folder.Valid()) return -1;
    // O_NONBLOCK: a FIFO under a file's name does not hold the connection's
    // thread in open; it is then refused as no regular file.
    Descriptor file(openat(folder.Get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!file.Valid() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const int flags = fcntl(file.Get(), F_GETFL);
    // O_NONBLOCK is cleared again before the file is handed out for reading.
    if (flags < 0 || fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    return file.Release();
}

StaticServer::~StaticServer() {
    // Stop wakes Run first; only then is the listening descriptor closed.
    Stop();
    if (listenFd_ >= 0) close(listenFd_);
}

bool StaticServer::Listen(const StaticServerOptions& options, std::string& error) {
    options_ = options;
    struct stat st;
    if (stat(options_.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "not a folder: " + options_.dir;
        return false;
    }
    shared_->dir = options_.dir;
    if (!options_.logPath.empty()) {
        // Appends, so log lines of earlier runs are kept.
        shared_->log = fopen(options_.logPath.c_str(), "a");
        if (!shared_->log) {
            error = "cannot open the log " + options_.logPath;
            return false;
        }
    }
    // Process-wide: a write to a closed connection must not end the server.
    signal(SIGPIPE, SIG_IGN);
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = std::string("socket: ") + strerror(errno);
        return false;
    }
    const int one = 1;
    // Lets a restart bind the same port while earlier connections still linger.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Only the loopback address is bound, so only this machine reaches the server.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(options_.port));
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 64) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(options_.port) + ": " + strerror(errno);
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    // Port 0 lets the kernel choose; getsockname reads the chosen port back.
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    shared_->hosts = {"127.0.0.1:" + std::to_string(port_)};
    if (port_ == 80) shared_->hosts.push_back("127.0.0.1");
    for (const std::string& host : options_.extraHosts) shared_->hosts.push_back(AsciiLower(host));
    return true;
}

void StaticServer::Run() {
    const int listening = listenFd_;
    while (!stopping_) {
        const int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Interrupted calls, aborted connections and running out of descriptors are retried;
            // any other error ends the loop.
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
            break;  // the listening socket was shut down
        }
        // The thread holds its own copy of the shared_ptr, so the folder name, hosts and log
        // outlive the server while a connection is still being served.
        std::thread([shared = shared_, fd] { ServeConnection(fd, shared); }).detach();
    }
}

void StaticServer::Stop() {
    // exchange lets only the first call act; the destructor's later call returns at once.
    if (stopping_.exchange(true)) return;
    // Shutting the socket down wakes Run's accept; the descriptor itself is
    // closed by the destructor, after Run has stopped using it.
    if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
}

StaticServer::Shared::~Shared() {
    if (log) fclose(log);
}

void StaticServer::Shared::Log(const std::string& line) {
    if (!log) return;
    // The mutex keeps lines from concurrent connections whole; each line is flushed at once.
    std::lock_guard<std::mutex> lock(logMutex);
    fputs(line.c_str(), log);
    fputc('\n', log);
    fflush(log);
}

void StaticServer::ServeConnection(int socketFd, const std::shared_ptr<Shared>& shared) {
    // Closes the socket on every return below.
    const Descriptor connection(socketFd);
    const int fd = connection.Get();
    const int one = 1;
    // The head and the body go out as separate sends, which should not wait on each other.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval idle{60, 0};  // an idle kept-alive connection is dropped after a minute
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    std::string buffer;
    char chunk[16384];
    bool keepAlive = true;
    while (keepAlive) {
        size_t headerEnd;
        // The buffer may already hold a pipelined request left over from the previous read.
        while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > kMaxHeaderBytes) {
                const std::string reply = "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                SendAll(fd, reply.data(), reply.size());
                return;
            }
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        const RequestHead request = ParseRequestHead(buffer.substr(0, headerEnd), shared->hosts);
        // Only the head and its blank line are removed; later bytes stay for the body or the next
        // request.
        buffer.erase(0, headerEnd + 4);
        const std::string& method = request.method;
        const std::string& target = request.target;

        // A request body (unusual for GET) is read past.
        size_t bodyLeft = request.bodyLength;
        // The body is discarded so the next request is parsed from its own first byte; a
        // connection closed mid-body ends the thread.
        while (bodyLeft > 0) {
            if (!buffer.empty()) {
                const size_t take = std::min(bodyLeft, buffer.size());
                buffer.erase(0, take);
                bodyLeft -= take;
                continue;
            }
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        keepAlive = request.keepAlive;

        // A parsed status of 0 means the request was acceptable.
        int status = request.status ? request.status : 200;
        Descriptor file;
        off_t size = 0;
        std::string contentType = "text/plain";
        std::string validators;  // Accept-Ranges, ETag and Last-Modified of a file answer
        RangeAnswer range;
        if (status == 200) {
            // The folder is opened by its name for each request (a vendor
            // may put a new one in its place); nothing below it is reached
            // through a link.
            const Descriptor folder(open(shared->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (folder.Valid()) file.Reset(OpenServedFile(folder.Get(), request.relative));
            struct stat st;
            // Any refusal by OpenServedFile, as for a key file, a link or a missing name, answers
            // 404.
            if (!file.Valid() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
                status = 404;
            } else {
                size = st.st_size;
                contentType = ContentTypeOf(request.relative);
                const std::string etag = EntityTag(st);
                // Last-Modified is also an If-Range value that AnswerRange accepts.
                const std::string lastModified = HttpDate(st.st_mtim.tv_sec);
                validators = "Accept-Ranges: bytes\r\nETag: " + etag + "\r\nLast-Modified: " + lastModified + "\r\n";
                range = AnswerRange(request.range, request.ifRange, static_cast<unsigned long long>(size), etag,
                                    lastModified);
                // The range answer replaces the status: 206, 416, or the whole file.
                status = range.status;
            }
        }
        const bool sendsFile = status == 200 || status == 206;
        // An error answer carries no file: the descriptor is closed and the body is plain text
        // such as "404 Not Found".
        if (!sendsFile) {
            file.Reset();
            contentType = "text/plain";
        }
        const std::string contentRange =
            status == 206 ? "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                std::to_string(static_cast<long long>(size))
            : status == 416 ? "bytes */" + std::to_string(static_cast<long long>(size))
                            : std::string();
        shared->Log(method + " " + target + " " + std::to_string(status) +
                    (status == 206 ? " " + contentRange : std::string()));

        const off_t from = status == 206 ? static_cast<off_t>(range.first) : 0;
        // to is one past the last byte: range 0-999 sends from 0 to 1000, that is 1000 bytes.
        const off_t to = status == 206 ? static_cast<off_t>(range.last) + 1 : size;
        const std::string body = sendsFile ? std::string() : std::to_string(status) + " " + ReasonOf(status) + "\n";
        std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) + "\r\n";
        reply += "Content-Type: " + contentType + "\r\n";
        // HEAD gets the Content-Length a GET would, with no body after the head.
        const long long length = sendsFile ? static_cast<long long>(to - from) : static_cast<long long>(body.size());
        reply += "Content-Length: " + std::to_string(length) + "\r\n";
        if (!contentRange.empty()) reply += "Content-Range: " + contentRange + "\r\n";
        reply += validators;
        if (status == 405) reply += "Allow: GET, HEAD\r\n";
        reply += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        if (method != "HEAD") reply += body;
        bool ok = SendAll(fd, reply.data(), reply.size());
        // The file body follows the head through sendfile; any failed send ends the connection.
        if (ok && file.Valid() && method != "HEAD") ok = SendFileBody(fd, file.Get(), from, to);
        if (!ok) return;
    }
}
