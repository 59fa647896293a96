// A plain static HTTP/1.1 file server on 127.0.0.1 for demos and tests: the
// update server only has to hand out files as they are on disk.
//
// How it works: one thread accepts connections; each connection gets its own
// detached thread that reads requests (GET or HEAD, kept alive, pipelined
// requests answered in order) and answers each with the file below the
// served folder, or 404. Paths that would leave the folder are refused.
// A request for one byte range of a file gets that range (206), guarded by
// If-Range; every file answer names its entity tag and date, so a client
// can take a broken-off download up where it stopped.
//
// What it serves: only regular files inside the folder, each reached from
// the folder without following a symbolic link on the way (a link to /etc/passwd or to the vendor's key folder is 404); never a
// dot-file or anything below a dot-folder, nor a key (*.key, *.pem), which
// keygen --out may have put there. And only to requests whose Host is the
// address it listens on (or one named in extraHosts): a page in the
// vendor's browser that rebinds its own name to 127.0.0.1 gets 421.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct StaticServerOptions {
    std::string dir;
    int port = 5173;          // 0: any free port (see boundPort)
    std::string logPath;      // when set, one line per request: "GET /path 200",
                              // a range answer followed by "bytes first-last/size"
    // Host header values answered besides "127.0.0.1:<port>" (a relay or
    // proxy in front that passes its own on), compared without case.
    std::vector<std::string> extraHosts;
};

class StaticServer {
public:
    StaticServer() = default;
    StaticServer(const StaticServer&) = delete;
    StaticServer& operator=(const StaticServer&) = delete;
    ~StaticServer();

    // Binds and listens; false with a reason when the folder or the port
    // cannot be used.
    bool Listen(const StaticServerOptions& options, std::string& error);
    int boundPort() const { return port_; }
    // Accepts connections until Stop is called (from another thread).
    void Run();
    void Stop();

private:
    // What a connection's thread needs; shared so that a thread still
    // answering after the server object is gone never reads freed memory.
    struct Shared {
        std::string dir;
        std::vector<std::string> hosts;  // the Host values answered, lower-case
        std::mutex logMutex;
        FILE* log = nullptr;
        ~Shared();
        void Log(const std::string& line);
    };
    static void ServeConnection(int socketFd, const std::shared_ptr<Shared>& shared);

    StaticServerOptions options_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
};

// The parts of one request line that the server acts on. Exposed for tests.
struct ParsedTarget {
    int status = 0;          // 0: fine; otherwise the refusal (400, 403, 404)
    std::string relative;    // decoded path below the folder, without leading "/"
};
ParsedTarget ParseRequestTarget(const std::string& target);

// What the server makes of one request's head (the request line and its
// header lines, without the blank line that ends them) before it looks at
// the folder: the answer when it refuses, else the file asked for. hosts
// are the Host values answered, lower-case. Exposed for tests and fuzzing.
struct RequestHead {
    std::string method, target, version;
    bool keepAlive = false;
    size_t bodyLength = 0;       // a body (Content-Length) to read past
    int status = 0;              // 0: the file below; otherwise the refusal (400, 403, 404, 405, 421)
    std::string relative;        // the file, as ParseRequestTarget gives it (status 0)
    std::string range, ifRange;  // the Range and If-Range values, empty when absent
};
RequestHead ParseRequestHead(const std::string& head, const std::vector<std::string>& hosts);

// Opens relative (as ParseRequestTarget gives it) below the folder dirFd,
// one component at a time, never following a symbolic link; -1 when any
// component is a link, a dot-name or missing, when the last one names a key
// (*.key, *.pem), or when it is no regular file.
int OpenServedFile(int dirFd, const std::string& relative);

// What a file answer is, from its Range and If-Range values (empty when
// absent), the file's size and its validators. Exposed for tests.
struct RangeAnswer {
    int status = 200;              // 200 the whole file, 206 a range, 416 none satisfiable
    unsigned long long first = 0;  // the range, inclusive (206)
    unsigned long long last = 0;
};
RangeAnswer AnswerRange(const std::string& range, const std::string& ifRange, unsigned long long size,
                        const std::string& etag, const std::string& lastModified);
