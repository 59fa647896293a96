// dadude-update-bench: a self-update of a large build over loopback, timed
// from the first request to the staged build verified and in place, against
// curl fetching the same files from the same server in one run.
//
// The update runs the program's own check and replacement code; only the
// platform layer differs (a small keep-alive HTTP client and POSIX files
// with the same flush-then-rename discipline as the Windows adapter). Each
// update runs in a child process so that its peak memory can be read.
//
//   dadude-update-bench [--size-mib 32] [--piece-mib 1] [--runs 5]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "publish_files.h"
#include "static_server.h"
#include "update/self_replace.h"
#include "update/update_check.h"
#include "update/update_progress.h"
#include "util/md5.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One kept-alive connection to 127.0.0.1:port, reopened when the server
// closes it. Enough HTTP/1.1 for a static server that sends Content-Length.
class LoopbackClient {
public:
    explicit LoopbackClient(int port) : port_(port) {}
    ~LoopbackClient() { Close(); }

    Bytes Get(const std::string& path, int* status) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0 && !Open()) break;
            Bytes body;
            int code = 0;
            if (Exchange(path, code, body)) {
                if (status) *status = code;
                return body;
            }
            Close();
        }
        if (status) *status = 0;
        return Bytes();
    }

private:
    bool Open() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            Close();
            return false;
        }
        return true;
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        pending_.clear();
    }
    bool Exchange(const std::string& path, int& code, Bytes& body) {
        const std::string request =
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            return false;
        }
        size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!Receive()) return false;
        }
        const std::string head = pending_.substr(0, end);
        pending_.erase(0, end + 4);
        code = std::atoi(head.c_str() + 9);
        const size_t at = head.find("Content-Length: ");
        if (at == std::string::npos) return false;
        const size_t length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
        body.reserve(length);
        while (pending_.size() < length) {
            if (!Receive()) return false;
        }
        body.assign(pending_, 0, length);
        pending_.erase(0, length);
        return true;
    }
    bool Receive() {
        char chunk[1 << 16];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        pending_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int port_;
    int fd_ = -1;
    std::string pending_;
};

Clock::duration SinceThen(Clock::time_point then) { return Clock::now() - then; }

// Where an update's time goes, summed over its calls: receiving, writing the
// cache, and the three parts of staging the build (write, flush, read back).
struct TimeSplit {
    Clock::duration receive{}, cacheWrite{}, stageWrite{}, flush{}, readBack{};
};

bool WriteFlushed(const std::string& path, const Bytes& content, TimeSplit* split = nullptr) {
    const Clock::time_point start = Clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const Clock::time_point written = Clock::now();
    const bool ok = done == content.size() && fsync(fd) == 0;
    close(fd);
    if (split) {
        split->stageWrite += written - start;
        split->flush += SinceThen(written);
    }
    return ok;
}

// One update in this process; returns the seconds from the first request to
// the new build in place (the start of the new process).
double RunOneUpdate(int port, const std::string& programDir) {
    LoopbackClient client(port);
    TimeSplit split;
    Clock::duration replacing{};
    Clock::time_point first{}, placed{};
    bool started = false;
    UpdateEnvironment env;
    env.updateOrigin = "http://127.0.0.1:" + std::to_string(port);
    env.runDirectory = programDir;
    env.executableName = "tool.exe";
    env.HttpGet = [&](const Text& url, size_t, int* status) {
        if (!started) {
            first = Clock::now();
            started = true;
        }
        const Clock::time_point t = Clock::now();
        Bytes body = client.Get(url.substr(env.updateOrigin.size()), status);
        split.receive += SinceThen(t);
        return body;
    };
    env.FileExists = [](const Text& p) { return fs::exists(p); };
    env.ReadWholeFile = [](const Text& p, Bytes& c) { return ReadFileBytes(p, c); };
    env.ReadFileUpTo = ReadFileBytesUpTo;
    env.WriteFileAtomically = [&](const Text& p, const Bytes& c) {
        const Clock::time_point t = Clock::now();
        std::error_code ec;
        fs::create_directories(fs::path(p).parent_path(), ec);
        const std::string temp = p + ".part";
        // As on Windows: temporary name then rename, not flushed (a cached
        // piece is checked whenever it is read).
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(c.data(), static_cast<std::streamsize>(c.size()));
        out.close();
        const bool ok = out && std::rename(temp.c_str(), p.c_str()) == 0;
        split.cacheWrite += SinceThen(t);
        return ok;
    };
    env.RemoveFile = [](const Text& p) { return unlink(p.c_str()) == 0; };
    env.ListFiles = PlainFileNames;
    env.SetStatus = [](const Text&) {};
    env.EnableRetry = [](bool) {};
    env.HideWindow = [] {};
    env.SignalUpToDate = [] {};
    env.RandomInRange = [](int low, int high) { return static_cast<int>(RandomInRange(low, high)); };
    ReplacementSystem system;
    // The staged build as on Windows: a file of its own beside the exe,
    // written and flushed, read back, then renamed to the exe's name.
    const Text staged = programDir + "/tool.exe.staged";
    system.StageBuild = [&split, staged](const Text&, const Bytes& c) { return WriteFlushed(staged, c, &split); };
    system.FlushStaged = [] { return true; };  // WriteFlushed has flushed it
    system.StagedHolds = [&split, staged](const Bytes& c) {
        const Clock::time_point start = Clock::now();
        const int fd = open(staged.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        std::string chunk(1 << 20, '\0');
        size_t done = 0;
        bool same = true;
        for (;;) {
            const ssize_t got = read(fd, &chunk[0], chunk.size());
            if (got <= 0) {
                same = same && got == 0 && done == c.size();
                break;
            }
            if (static_cast<size_t>(got) > c.size() - done || c.compare(done, got, chunk.data(), got) != 0) {
                same = false;
                break;
            }
            done += static_cast<size_t>(got);
        }
        close(fd);
        split.readBack += SinceThen(start);
        return same;
    };
    system.CommitStaged = [staged](const Text& exe) { return std::rename(staged.c_str(), exe.c_str()) == 0; };
    system.DiscardStaged = [staged] { unlink(staged.c_str()); };
    system.FileExists = [](const Text& p) { return fs::exists(p); };
    system.RemoveFile = [](const Text& p) { return unlink(p.c_str()) == 0; };
    system.RenameFile = [](const Text& f, const Text& t) {
        return !fs::exists(t) && std::rename(f.c_str(), t.c_str()) == 0;
    };
    system.CopyFileOver = [](const Text& f, const Text& t) {
        std::error_code ec;
        return fs::copy_file(f, t, fs::copy_options::overwrite_existing, ec);
    };
    system.StartProcess = [&](const Text&) {
        placed = Clock::now();
        return NewBuildStart::Running;
    };
    system.ExitProgram = [] {};
    const Text exePath = programDir + "/tool.exe";
    env.ReplaceSelfAndRestart = [&](const Bytes& build, Text& whyNot, bool& diskFull) {
        const Clock::time_point t = Clock::now();
        const bool ok = ReplaceSelfAndRestart(exePath, build, system, &whyNot, &diskFull);
        replacing += SinceThen(t);
        return ok;
    };
    if (RunUpdateCheck(env) != UpdateOutcome::Replaced) return -1;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const Clock::duration total = placed - first;
    const Clock::duration staging = split.stageWrite + split.flush + split.readBack;
    // Where the time went. The core's share is what the check thread spends
    // neither receiving nor on files: hashing each piece, copying pieces
    // into the build (with the first touch of its memory) and waiting for
    // the build's digest.
    std::fprintf(stderr,
                 "  update %.3f s: receive %.3f, cache writes %.3f, staging: write %.3f, flush %.3f, read back "
                 "%.3f, renames %.3f; core %.3f\n",
                 seconds(total), seconds(split.receive), seconds(split.cacheWrite), seconds(split.stageWrite),
                 seconds(split.flush), seconds(split.readBack), seconds(replacing - staging),
                 seconds(total - split.receive - split.cacheWrite - replacing));
    return seconds(total);
}

struct Measured {
    double seconds;
    long peakKib;
};

// Runs the update in a child (fresh address space, fresh cache) so that its
// peak resident size is its own.
Measured UpdateInChild(const char* self, int port, const std::string& programDir, const std::string& oldBuildPath) {
    std::error_code ec;
    fs::remove_all(programDir, ec);
    fs::create_directories(programDir);
    fs::copy_file(oldBuildPath, programDir + "/tool.exe", ec);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {-1, 0};
    const pid_t pid = fork();
    if (pid == 0) {
        // A fresh program image: the peak memory is the update's alone.
        close(pipeFds[0]);
        dup2(pipeFds[1], 1);
        execl(self, self, "--update-child", std::to_string(port).c_str(), programDir.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    double seconds = -1;
    if (read(pipeFds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {seconds, usage.ru_maxrss};
}

double CurlInOneRun(int port, const std::string& outDir, const PublishedUpdate& update) {
    std::error_code ec;
    fs::remove_all(outDir, ec);
    fs::create_directories(outDir);
    const std::string config = outDir + "/../curl.cfg";
    {
        FILE* f = std::fopen(config.c_str(), "w");
        const std::string origin = "http://127.0.0.1:" + std::to_string(port);
        std::fprintf(f, "url = \"%s/launcherversion.html\"\noutput = \"%s/v\"\n", origin.c_str(), outDir.c_str());
        std::fprintf(f, "url = \"%s/launcherlist.html\"\noutput = \"%s/l\"\n", origin.c_str(), outDir.c_str());
        for (size_t i = 0; i < update.pieces.size(); ++i) {
            std::fprintf(f, "url = \"%s%s\"\noutput = \"%s/p%zu\"\n", origin.c_str(), update.pieces[i].listLine.c_str(),
                         outDir.c_str(), i);
        }
        std::fclose(f);
    }
    const std::string command = "curl -sf -K " + config;
    const Clock::time_point start = Clock::now();
    const int rc = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return rc == 0 ? seconds : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--update-child") {
        const double s = RunOneUpdate(std::atoi(argv[2]), argv[3]);
        return write(1, &s, sizeof s) == sizeof s ? 0 : 2;
    }
    size_t sizeMib = 32, pieceMib = 1;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const long value = std::atol(argv[i + 1]);
        if (value <= 0) return 2;
        if (name == "--size-mib") sizeMib = static_cast<size_t>(value);
        else if (name == "--piece-mib") pieceMib = static_cast<size_t>(value);
        else if (name == "--runs") runs = static_cast<int>(value);
        else return 2;
    }
    char pattern[] = "/tmp/dadude-update-bench-XXXXXX";
    const std::string root = mkdtemp(pattern);
    const size_t buildSize = sizeMib << 20;
    std::mt19937_64 random(20261212);
    Bytes newBuild(buildSize, '\0'), oldBuild(buildSize, '\0');
    for (size_t i = 0; i + 8 <= buildSize; i += 8) {
        const uint64_t a = random(), b = random();
        std::memcpy(&newBuild[i], &a, 8);
        std::memcpy(&oldBuild[i], &b, 8);
    }
    PublishedUpdate update;
    std::string error;
    if (!LayOutUpdate(newBuild, pieceMib << 20, "/files", update, error) ||
        !WritePublishedUpdate(root + "/server", update, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    {
        // What the update hashes besides receiving: each piece's digest (on
        // the check's thread) and the build's (on the assembler's thread,
        // while the next piece arrives).
        const Clock::time_point start = Clock::now();
        for (size_t at = 0; at < newBuild.size(); at += pieceMib << 20) {
            Md5Hex(newBuild.substr(at, std::min(pieceMib << 20, newBuild.size() - at)));
        }
        const Clock::time_point pieces = Clock::now();
        Md5Hex(newBuild);
        std::printf("hashing the build: the pieces' digests %.3f s, the build's digest %.3f s\n",
                    std::chrono::duration<double>(pieces - start).count(),
                    std::chrono::duration<double>(Clock::now() - pieces).count());
    }
    Bytes().swap(newBuild);
    for (PublishedPiece& piece : update.pieces) Bytes().swap(piece.content);
    const std::string oldBuildPath = root + "/old.exe";
    WriteFlushed(oldBuildPath, oldBuild);
    Bytes().swap(oldBuild);

    StaticServer server;
    StaticServerOptions options;
    options.dir = root + "/server";
    options.port = 0;
    if (!server.Listen(options, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::thread serving([&server] { server.Run(); });

    std::vector<double> updateTimes, curlTimes;
    long peakKib = 0;
    for (int r = 0; r < runs; ++r) {
        const Measured m = UpdateInChild(argv[0], server.boundPort(), root + "/program", oldBuildPath);
        const double c = CurlInOneRun(server.boundPort(), root + "/curl", update);
        if (m.seconds < 0 || c < 0) {
            std::fprintf(stderr, "run %d failed (update %.3f s, curl %.3f s)\n", r, m.seconds, c);
            return 1;
        }
        updateTimes.push_back(m.seconds);
        curlTimes.push_back(c);
        peakKib = std::max(peakKib, m.peakKib);
        std::printf("run %d: update %.3f s, curl %.3f s, update peak RSS %.1f MiB\n", r + 1, m.seconds, c,
                    m.peakKib / 1024.0);
    }
    const double u = Median(updateTimes), c = Median(curlTimes);
    std::printf("build %zu MiB in %zu pieces of %zu MiB, %d runs\n", sizeMib, update.pieces.size(), pieceMib, runs);
    std::printf("median: update %.3f s, curl %.3f s, ratio %.2f (goal <= 2.0)\n", u, c, u / c);
    std::printf("peak RSS of the update process: %.1f MiB = %.2f x the build (goal <= 2.2)\n", peakKib / 1024.0,
                peakKib / 1024.0 / static_cast<double>(sizeMib));

    server.Stop();
    serving.join();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
