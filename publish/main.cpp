// dadude-publish: the vendor's side of the update protocol. The commands,
// their options and the exit codes are in kCommands below, which --help
// prints.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "catalogue_check.h"
#include "publish_files.h"
#include "server_verify.h"
#include "static_server.h"
#include "update/release_statement.h"
#include "vendor_signing.h"

namespace fs = std::filesystem;

namespace {

// One command of the tool: its synopsis and the text of its --help.
struct Command {
    const char* name;
    const char* summary;
    const char* synopsis;
    const char* details;
};

const Command kCommands[] = {
    {"keygen", "make the vendor's key pair", "dadude-publish keygen --out DIR",
     "Writes DIR/vendor.key (the private key, readable by its owner only: keep it\n"
     "offline) and DIR/vendor.pub (what a build is made with: -DDADUDE_VENDOR_KEY).\n"
     "Never replaces an existing vendor.key.\n"},
    {"publish", "publish a build of DAdude.exe for the self-update",
     "dadude-publish publish --exe FILE --out DIR [--piece-size BYTES] [--prefix /files]\n"
     "                       [--key vendor.key [--expires DAYS]] [--upload-order]",
     "Writes the version file, the update list and the MD5-named pieces into DIR:\n"
     "the pieces first, then the list, the statement and the version file last.\n"
     "  --piece-size BYTES  the pieces' size (1048576)\n"
     "  --prefix /files     the folder of the pieces on the server\n"
     "  --key vendor.key    also sign launchersign.html for the release number the exe\n"
     "                      carries; refused unless it is above the last one signed (the\n"
     "                      key's vendor.releases and DIR's statement), or is that very\n"
     "                      build again\n"
     "  --expires DAYS      how long the statement vouches: 1 to 366 days (30)\n"
     "  --upload-order      print the files written, relative to DIR, one a line, in\n"
     "                      the order a copy to another server must follow\n"},
    {"serve", "serve a folder on 127.0.0.1 (demos and tests)",
     "dadude-publish serve --dir DIR [--port 5173] [--log FILE] [--host HOST:PORT]",
     "Serves the files below DIR over plain HTTP on 127.0.0.1 (port 0: any free one)\n"
     "and prints \"serving DIR on http://127.0.0.1:PORT/\" once it listens. Only regular\n"
     "files reached without a symbolic link, never a dot-file or a key (*.key, *.pem),\n"
     "and only to requests for Host 127.0.0.1:PORT (421 otherwise).\n"
     "  --log FILE        one line per request\n"
     "  --host HOST:PORT  another Host to answer (a relay in front passes its own on)\n"},
    {"check-catalogue", "check listAll.html against the products",
     "dadude-publish check-catalogue --file listAll.html --dir DIR",
     "One line per problem, with its line number: whatever the program would skip or\n"
     "show wrongly (not UTF-8, not in code page 936, a program name that leaves the\n"
     "install folder, a product missing from DIR or named twice).\n"},
    {"sign-catalogue", "write each product's SHA-256 into listAll.html and sign it",
     "dadude-publish sign-catalogue --file listAll.html --dir DIR --key vendor.key\n"
     "                              [--release N] [--expires DAYS]",
     "Writes each product's SHA-256 (from DIR) as the third field of its line, then\n"
     "listAllsign.html beside the catalogue, signed with the key.\n"
     "  --release N     the statement's number: above the last one signed (the key's\n"
     "                  vendor.releases and the statement beside the catalogue); the\n"
     "                  next one when not given\n"
     "  --expires DAYS  how long the statement vouches: 1 to 366 days (30)\n"},
    {"verify", "check a live server as a client sees it",
     "dadude-publish verify --url http[s]://HOST[:PORT]/[PATH/] [--key vendor.pub] [--cacert FILE]",
     "Fetches every file a client fetches and prints one line per problem.\n"
     "  --key vendor.pub  check the signatures (without it, none is checked, and a\n"
     "                    statement that is there counts as a problem)\n"
     "  --cacert FILE     the certificates to trust for https, in place of the system's\n"},
};

const char kExitCodes[] =
    "exit codes: 0 done; 1 it failed, or found problems (verify, check-catalogue);\n"
    "            2 the command line is wrong\n";

// The command being run, for the messages of a wrong command line.
const Command* current = nullptr;

void PrintToolHelp(FILE* out) {
    std::fputs("usage: dadude-publish COMMAND [OPTIONS]\n"
               "       dadude-publish COMMAND --help\n"
               "       dadude-publish --version\n\n"
               "The vendor's side of DAdude's updates and catalogue.\n\ncommands:\n",
               out);
    for (const Command& c : kCommands) std::fprintf(out, "  %-16s %s\n", c.name, c.summary);
    std::fputs("\n", out);
    std::fputs(kExitCodes, out);
}

void PrintCommandHelp(const Command& c) {
    std::printf("usage: %s\n\n%s\n%s", c.synopsis, c.details, kExitCodes);
}

int Usage(const std::string& problem) {
    const std::string name = current ? std::string(" ") + current->name : std::string();
    if (!problem.empty()) std::fprintf(stderr, "dadude-publish%s: %s\n", name.c_str(), problem.c_str());
    if (current) {
        std::fprintf(stderr, "usage: %s\n(dadude-publish %s --help tells more)\n", current->synopsis, current->name);
    } else {
        PrintToolHelp(stderr);
    }
    return 2;
}

// "--name value" pairs, and the flags (options without a value) named in
// flags, which get an empty value; false for a stray word, a missing value
// or an option that the command does not know.
bool ParseOptions(int argc, char** argv, const std::map<std::string, bool>& known,
                  std::map<std::string, std::string>& values, std::string& problem,
                  const std::set<std::string>& flags = {}) {
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        if (flags.count(name)) {
            values[name] = "";
            continue;
        }
        if (known.find(name) == known.end()) {
            problem = "unknown option " + name;
            return false;
        }
        if (i + 1 >= argc) {
            problem = "missing value after " + name;
            return false;
        }
        values[name] = argv[++i];
    }
    for (const auto& [name, required] : known) {
        if (required && values.find(name) == values.end()) {
            problem = "missing " + name;
            return false;
        }
    }
    return true;
}

bool ParseNumber(const std::string& text, unsigned long long& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

// The release to sign: --release when it is above previous, else the one
// after previous. A signed release number only ever grows: clients refuse a
// statement below the highest they took.
bool NextRelease(std::map<std::string, std::string>& v, uint64_t previous, unsigned long long& release,
                 std::string& problem) {
    if (!v.count("--release")) {
        release = previous + 1;
    } else if (!ParseNumber(v["--release"], release) || release <= previous) {
        problem = "--release takes a number above the published " + std::to_string(previous);
        return false;
    }
    if (release == 0) {
        problem = "no release number follows " + std::to_string(previous);
        return false;
    }
    // Builds take no number past the cap, nor one that jumps too far over
    // the last (release_statement.h): such a statement would lock out every
    // user who ever took it.
    const ReleaseStep step = StepOverFloor(release, previous);
    if (step != ReleaseStep::Believable) {
        problem = ReleaseStepProblem(step, release, previous) + ", which builds refuse";
        return false;
    }
    return true;
}

// The expiry of a statement signed now: --expires days from now (30 when
// not given).
bool ExpiryOption(std::map<std::string, std::string>& v, uint64_t& expires, std::string& problem) {
    unsigned long long days = kDefaultExpiryDays;
    if ((v.count("--expires") && !ParseNumber(v["--expires"], days)) ||
        !ExpiryAfterDays(static_cast<uint64_t>(std::time(nullptr)), days, expires)) {
        problem = "--expires takes a number of days from 1 to 366";
        return false;
    }
    return true;
}

int Publish(int argc, char** argv) {
    std::map<std::string, std::string> v;
    std::string problem;
    if (!ParseOptions(argc, argv,
                      {{"--exe", true},
                       {"--out", true},
                       {"--piece-size", false},
                       {"--prefix", false},
                       {"--key", false},
                       {"--expires", false}},
                      v, problem, {"--upload-order"})) {
        return Usage(problem);
    }
    if (v.count("--expires") && !v.count("--key")) return Usage("--expires needs --key");
    uint64_t expires = 0;
    if (v.count("--key") && !ExpiryOption(v, expires, problem)) return Usage(problem);
    unsigned long long pieceSize = kDefaultPieceSize;
    if (v.count("--piece-size") && (!ParseNumber(v["--piece-size"], pieceSize) || pieceSize == 0)) {
        return Usage("--piece-size takes a positive number of bytes");
    }
    Bytes exe;
    if (!ReadFileBytes(v["--exe"], exe)) {
        std::fprintf(stderr, "dadude-publish: cannot read %s\n", v["--exe"].c_str());
        return 1;
    }
    PublishedUpdate update;
    std::string error;
    if (!LayOutUpdate(exe, pieceSize, v.count("--prefix") ? v["--prefix"] : Text("/files"), update, error)) {
        std::fprintf(stderr, "dadude-publish: %s\n", error.c_str());
        return 1;
    }
    // Signed before anything is written: a wrong key or release number
    // leaves the server's folder as it was.
    Text statement;
    uint64_t release = 0;
    if (v.count("--key")) {
        uint64_t previous = 0;
        Text previousBuild;
        ReleaseRecord record;
        if (!FindBuildRelease(exe, release, error)) {
            std::fprintf(stderr, "dadude-publish: %s: %s\n", v["--exe"].c_str(), error.c_str());
            return 1;
        }
        // An unreadable statement left in the folder gives no number to
        // stay above: the vendor moves it away after checking.
        if (!PreviousRelease(v["--out"], previous, error, &previousBuild)) {
            std::fprintf(stderr, "dadude-publish: %s; move it away once you know release %llu is above the last one\n",
                         error.c_str(), static_cast<unsigned long long>(release));
            return 1;
        }
        if (!ReadReleaseRecord(v["--key"], record, error)) {
            std::fprintf(stderr, "dadude-publish: %s\n", error.c_str());
            return 1;
        }
        // Users who took the previous release refuse anything not above it;
        // the same build may be signed again under its own number (for a
        // second folder, or before its statement expires).
        const Text buildSha256 = Sha256Hex(exe);
        if (!BuildReleaseFollows(release, buildSha256, previous, previousBuild, error)) {
            std::fprintf(stderr, "dadude-publish: the exe's release %llu cannot follow %s: %s\n",
                         static_cast<unsigned long long>(release), (v["--out"] + "/launchersign.html").c_str(),
                         error.c_str());
            return 1;
        }
        if (!BuildReleaseFollows(release, buildSha256, record.update, record.buildSha256, error)) {
            std::fprintf(stderr, "dadude-publish: the exe's release %llu cannot follow the key's record %s: %s\n",
                         static_cast<unsigned long long>(release), ReleaseRecordPath(v["--key"]).c_str(),
                         error.c_str());
            return 1;
        }
        if (!MakeSignedStatement(update, exe, release, expires, v["--key"], statement, error)) {
            std::fprintf(stderr, "dadude-publish: %s\n", error.c_str());
            return 1;
        }
        // Recorded before the folder is written: a folder written without
        // its record could let another build take the number.
        record.update = release;
        record.buildSha256 = buildSha256;
        if (!WriteReleaseRecord(v["--key"], record, error)) {
            std::fprintf(stderr, "dadude-publish: %s\n", error.c_str());
            return 1;
        }
    }
    if (!WritePublishedUpdate(v["--out"], update, error, statement)) {
        std::fprintf(stderr, "dadude-publish: %s\n", error.c_str());
        return 1;
    }
    if (v.count("--upload-order")) {
        // For a copy to a CDN or object store: the files in the order they
        // must arrive there, one a line, relative to --out.
        for (const Text& file : UploadOrder(update, !statement.empty())) std::printf("%s\n", file.c_str());
        return 0;
    }
    if (statement.empty()) {
        // A statement left from a signed publication now names another
        // build: every build made with the vendor key refuses this update.
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::path(v["--out"]) / "launchersign.html", ec)) {
            std::fprintf(stderr,
                         "dadude-publish: warning: %s/launchersign.html is for an earlier build; builds made with "
                         "the vendor key refuse this one until it is published with --key\n",
                         v["--out"].c_str());
        }
        std::printf("%s %zu pieces\n", update.versionText.c_str(), update.pieces.size());
    } else {
        std::printf("%s %zu pieces, release %llu signed, expires at %llu\n", update.versionText.c_str(),
                    update.pieces.size(), static_cast<unsigned long long>(release),
                    static_cast<unsigned long long>(expires));
    }
    return 0;
}

int Serve(int argc, char** argv) {
    std::map<std::string, std::string> v;
    std::string problem;
    if (!ParseOptions(argc, argv, {{"--dir", true}, {"--port", false}, {"--log", false}, {"--host", false}}, v,
                      problem)) {
        return Usage(problem);
    }
    StaticServerOptions options;
    options.dir = v["--dir"];
    options.logPath = v["--log"];
    if (v.count("--host")) options.extraHosts.push_back(v["--host"]);
    unsigned long long port = 5173;
    if (v.count("--port") && (!ParseNumber(v["--port"], port) || port > 65535)) {
        return Usage("--port takes a number from 0 to 65535");
    }
    options.port = static_cast<int>(port);
    StaticServer server;
    std::string error;
    if (!server.Listen(options, error)) {
        std::fprintf(stderr, "dadude-publish: %s\n", error.c_str());
        return 1;
    }
    // Scripts wait for this line before they send requests (and read the
    // port from it when they asked for any free one).
    std::printf("serving %s on http://127.0.0.1:%d/\n", options.dir.c_str(), server.boundPort());
    std::fflush(stdout);
    server.Run();
    return 0;
}

int CheckCatalogue(int argc, char** argv) {
    std::map<std::string, std::string> v;
    std::string problem;
    if (!ParseOptions(argc, argv, {{"--file", true}, {"--dir", true}}, v, problem)) return Usage(problem);
    Bytes catalogue;
    if (!ReadFileBytes(v["--file"], catalogue)) {
        std::fprintf(stderr, "dadude-publish: cannot read %s\n", v["--file"].c_str());
        return 1;
    }
    const std::vector<CatalogueProblem> problems = CheckCatalogueText(catalogue, v["--dir"]);
    for (const CatalogueProblem& p : problems) {
        std::printf("%s:%d: %s\n", v["--file"].c_str(), p.line, p.message.c_str());
    }
    if (!problems.empty()) return 1;
    std::printf("%s: ok\n", v["--file"].c_str());
    return 0;
}

int Keygen(int argc, char** argv) {
    std::map<std::string, std::string> v;
    std::string problem;
    if (!ParseOptions(argc, argv, {{"--out", true}}, v, problem)) return Usage(problem);
    std::string error;
    if (!GenerateVendorKey(v["--out"], error)) {
        std::fprintf(stderr, "dadude-publish: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s/%s (keep it offline) and %s/%s written\n", v["--out"].c_str(), kVendorKeyFile,
                v["--out"].c_str(), kVendorPubFile);
    return 0;
}

int SignCatalogueCommand(int argc, char** argv) {
    std::map<std::string, std::string> v;
    std::string problem;
    if (!ParseOptions(argc, argv,
                      {{"--file", true}, {"--dir", true}, {"--key", true}, {"--release", false}, {"--expires", false}}, v,
                      problem)) {
        return Usage(problem);
    }
    uint64_t expires = 0;
    if (!ExpiryOption(v, expires, problem)) return Usage(problem);
    uint64_t previous = 0;
    unsigned long long release = 0;
    std::string error;
    const std::string folder = fs::path(v["--file"]).parent_path().string();
    if (!PreviousCatalogueRelease(folder.empty() ? "." : folder, previous, error) && !v.count("--release")) {
        std::fprintf(stderr, "dadude-publish: %s; give --release with the next number\n", error.c_str());
        return 1;
    }
    // The key's own record counts too: another folder, or this one restored
    // from a copy, may hold an older statement than the last one signed.
    ReleaseRecord record;
    if (!ReadReleaseRecord(v["--key"], record, error)) {
        std::fprintf(stderr, "dadude-publish: %s\n", error.c_str());
        return 1;
    }
    if (!NextRelease(v, std::max<uint64_t>(previous, record.catalogue), release, problem)) return Usage(problem);
    record.catalogue = release;
    if (!WriteReleaseRecord(v["--key"], record, error)) {
        std::fprintf(stderr, "dadude-publish: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::string> problems;
    if (!SignCatalogue(v["--file"], v["--dir"], v["--key"], release, expires, problems)) {
        for (const std::string& p : problems) std::printf("%s: %s\n", v["--file"].c_str(), p.c_str());
        return 1;
    }
    std::printf("%s: release %llu signed, expires at %llu\n", v["--file"].c_str(), release,
                static_cast<unsigned long long>(expires));
    return 0;
}

int Verify(int argc, char** argv) {
    std::map<std::string, std::string> v;
    std::string problem;
    if (!ParseOptions(argc, argv, {{"--url", true}, {"--key", false}, {"--cacert", false}}, v, problem)) {
        return Usage(problem);
    }
    Bytes publicKey;
    if (v.count("--key")) {
        Bytes pub;
        if (!ReadFileBytes(v["--key"], pub) || !ParseVendorPub(pub, publicKey)) {
            std::fprintf(stderr, "dadude-publish: %s is not a vendor.pub\n", v["--key"].c_str());
            return 1;
        }
    }
    std::string error;
    BaseUrl url;
    if (!SplitBaseUrl(v["--url"], url, error)) return Usage(error);
    if (publicKey.empty()) {
        std::fprintf(stderr, "dadude-publish: warning: without --key no signature is checked\n");
    }
    CurlFetch curl(url, v.count("--cacert") ? v["--cacert"] : std::string());
    // Why an answer did not come is worth a line of its own on the terminal.
    const ServerFetch fetch = [&curl](const std::string& path, int& status, const BodySink& sink) {
        curl(path, status, sink);
        if (status == 0 && !curl.lastError().empty()) {
            std::fprintf(stderr, "dadude-publish: %s: %s\n", Printable(path).c_str(),
                         Printable(curl.lastError()).c_str());
        }
    };
    // Products of gigabytes take a while: a terminal sees how far each has
    // come, a log or a pipe nothing but the result.
    ProgressReport progress;
    const bool terminal = isatty(fileno(stderr));
    uint64_t shown = 0;
    if (terminal) {
        progress = [&shown](const std::string& path, uint64_t bytes) {
            if (bytes - shown < (uint64_t(8) << 20) && bytes >= shown) return;
            shown = bytes;
            std::fprintf(stderr, "\r%s: %llu MiB ", Printable(path).c_str(),
                         static_cast<unsigned long long>(bytes >> 20));
        };
    }
    const std::vector<std::string> problems =
        VerifyServer(fetch, publicKey, static_cast<uint64_t>(std::time(nullptr)), progress);
    if (terminal && shown > 0) std::fputs("\r\033[K", stderr);
    // The problems name what the server chose (products, pieces): escaped,
    // it cannot write to the terminal itself.
    for (const std::string& p : problems) std::printf("%s\n", Printable(p).c_str());
    if (!problems.empty()) return 1;
    std::printf("%s: ok\n", v["--url"].c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage("no command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        PrintToolHelp(stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("dadude-publish %s\n", DADUDE_PUBLISH_VERSION);
        return 0;
    }
    const std::map<std::string, int (*)(int, char**)> handlers = {
        {"keygen", Keygen}, {"publish", Publish}, {"serve", Serve}, {"check-catalogue", CheckCatalogue},
        {"sign-catalogue", SignCatalogueCommand}, {"verify", Verify}};
    for (const Command& c : kCommands) {
        if (command != c.name) continue;
        current = &c;
        for (int i = 2; i < argc; ++i) {
            if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
                PrintCommandHelp(c);
                return 0;
            }
        }
        return handlers.at(command)(argc, argv);
    }
    return Usage("unknown command " + command);
}
