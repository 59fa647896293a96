// dadude-publish: the vendor's side of the update protocol. The commands,
// their options and the exit codes are in kCommands below, which --help
// prints; CLI11 reads the command line.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue_check.h"
#include "publish_files.h"
#include "server_verify.h"
#include "static_server.h"
#include "update/release_statement.h"
#include "update/rollout_statement.h"
#include "vendor_signing.h"

namespace fs = std::filesystem;

namespace {

// The options given on the command line, by name ("--out"): their values,
// and an empty value for a flag.
using Values = std::map<std::string, std::string>;

// One option of a command: its name, what its value is (nullptr for a flag,
// which takes none), whether the command needs it, and its --help text.
struct OptionSpec {
    const char* name;
    const char* value;
    bool required;
    const char* help;
};

// One command of the tool: its synopsis and the text of its --help, its
// options, and the function that runs it with their values.
struct Command {
    const char* name;
    const char* summary;
    const char* synopsis;
    const char* details;
    size_t helpColumn;  // where the options' texts start in its --help
    std::vector<OptionSpec> options;
    int (*run)(Values&);
};

int Keygen(Values& v);
int Publish(Values& v);
int Serve(Values& v);
int CheckCatalogue(Values& v);
int SignCatalogueCommand(Values& v);
int Verify(Values& v);
int Rollout(Values& v);
int Halt(Values& v);
int Pull(Values& v);

const Command kCommands[] = {
    {"keygen", "make the vendor's key pair", "dadude-publish keygen --out DIR",
     "Writes DIR/vendor.key (the private key, readable by its owner only: keep it\n"
     "offline) and DIR/vendor.pub (what a build is made with: -DDADUDE_VENDOR_KEY).\n"
     "Never replaces an existing vendor.key.\n",
     20,
     {{"--out", "DIR", true, "the folder to write the key pair into"}},
     Keygen},
    {"publish", "publish a build of DAdude.exe for the self-update",
     "dadude-publish publish --exe FILE --out DIR [--piece-size BYTES] [--prefix /files]\n"
     "                       [--key vendor.key [--expires DAYS] [--rollout PERCENT]]\n"
     "                       [--channel NAME] [--upload-order]",
     "Writes the version file, the update list and the MD5-named pieces into DIR:\n"
     "the pieces first, then the list, the statement and the version file last.\n"
     "With --channel NAME they go into DIR/NAME, where that channel's PCs look.\n"
     "With --rollout PERCENT they go into DIR[/NAME]/staged, followed by the signed\n"
     "rollout statement DIR[/NAME]/launcherrollout.html, which gives the staged\n"
     "build to PERCENT of the PCs; the files in DIR[/NAME] stay as they are, and an\n"
     "earlier staged build is replaced. With --key, launcherrelease.txt beside the\n"
     "statement names the release, the exe's SHA-256 and the commit it was built\n"
     "from, and the key's vendor.releases lists the build.\n",
     22,
     {{"--exe", "FILE", true, "the build of DAdude.exe to publish"},
      {"--out", "DIR", true, "the server's folder to write into"},
      {"--piece-size", "BYTES", false, "the pieces' size (1048576)"},
      {"--prefix", "/files", false, "the folder of the pieces on the server"},
      {"--key", "vendor.key", false,
       "also sign launchersign.html for the release number the exe\n"
       "carries; refused unless it is above the last one signed (the\n"
       "key's vendor.releases and DIR's statement), or is that very\n"
       "build again"},
      {"--expires", "DAYS", false, "how long the statement vouches: 1 to 366 days (30)"},
      {"--rollout", "PERCENT", false,
       "stage the build for PERCENT of the PCs (0 to 100): below\n"
       "staged/, with launcherrollout.html (needs --key)"},
      {"--channel", "NAME", false, "publish for the channel NAME, in DIR/NAME: 1 to 32 of a-z,\n0-9 and -"},
      {"--upload-order", nullptr, false,
       "print the files written, relative to DIR, one a line, in\n"
       "the order a copy to another server must follow"}},
     Publish},
    {"rollout", "change the share of the PCs that take the staged build",
     "dadude-publish rollout --out DIR --key vendor.key --percent N [--channel NAME]\n"
     "                       [--force] [--expires DAYS] [--upload-order]",
     "Signs DIR[/NAME]/launcherrollout.html again for N percent of the PCs, and the\n"
     "staged build's statement again for the same release; both with a fresh\n"
     "expiry (run it again before they expire: an expired rollout statement gives\n"
     "the staged build to no PC). The rollout statement there must verify with the\n"
     "key. An N below the current one is refused (exit code 1, nothing changed)\n"
     "unless --force is given.\n"
     "At 100 the staged build is promoted: its pieces, list, statement, release\n"
     "note and version file are written to DIR[/NAME] in publish's order, then\n"
     "launcherrollout.html is removed, and staged/ emptied last.\n",
     20,
     {{"--out", "DIR", true, "the server's folder"},
      {"--key", "vendor.key", true, "the vendor's private key"},
      {"--percent", "N", true, "the share of the PCs that take the staged build: 0 to 100"},
      {"--channel", "NAME", false, "the channel's rollout, in DIR/NAME"},
      {"--force", nullptr, false, "allow an N below the current one"},
      {"--expires", "DAYS", false, "how long the statements vouch: 1 to 366 days (30)"},
      {"--upload-order", nullptr, false,
       "at 100: print the files written, relative to DIR, one a\n"
       "line, in the order a copy must follow (then remove\n"
       "launcherrollout.html and staged/ there)"}},
     Rollout},
    {"halt", "stop a staged rollout: no more PCs take the staged build",
     "dadude-publish halt --out DIR --key vendor.key [--channel NAME] [--expires DAYS]",
     "Sets the rollout in DIR[/NAME] to 0 % (rollout --percent 0 --force): PCs that\n"
     "have not taken the staged build no longer take it; PCs that took it keep it.\n"
     "The staged files stay, their statement signed again with a fresh expiry: halt\n"
     "again before it expires, or end the rollout with rollout --percent 100 or\n"
     "pull.\n",
     20,
     {{"--out", "DIR", true, "the server's folder"},
      {"--key", "vendor.key", true, "the vendor's private key"},
      {"--channel", "NAME", false, "the channel's rollout, in DIR/NAME"},
      {"--expires", "DAYS", false, "how long the statements vouch: 1 to 366 days (30)"}},
     Halt},
    {"pull", "replace a bad release with an earlier build, re-stamped",
     "dadude-publish pull --exe PREVIOUS --out DIR --key vendor.key [--channel NAME]\n"
     "                    [--expires DAYS]",
     "PREVIOUS must be a build this key published before (its SHA-256 is in the\n"
     "key's vendor.releases). A copy of it gets the release number after the highest\n"
     "one ever signed, so that PCs which took the bad release take it, and is\n"
     "published to DIR[/NAME] for every PC, as publish --key does; then\n"
     "launcherrollout.html and staged/ are removed there. vendor.releases records\n"
     "the new build and which release it replaces. When PREVIOUS is refused,\n"
     "nothing changes.\n",
     20,
     {{"--exe", "PREVIOUS", true, "the earlier good build of DAdude.exe"},
      {"--out", "DIR", true, "the server's folder"},
      {"--key", "vendor.key", true, "the vendor's private key"},
      {"--channel", "NAME", false, "the channel to pull, in DIR/NAME"},
      {"--expires", "DAYS", false, "how long the statement vouches: 1 to 366 days (30)"}},
     Pull},
    {"serve", "serve a folder on 127.0.0.1 (demos and tests)",
     "dadude-publish serve --dir DIR [--port 5173] [--log FILE] [--host HOST:PORT]",
     "Serves the files below DIR over plain HTTP on 127.0.0.1 (port 0: any free one)\n"
     "and prints \"serving DIR on http://127.0.0.1:PORT/\" once it listens. Only regular\n"
     "files reached without a symbolic link, never a dot-file or a key (*.key, *.pem),\n"
     "and only to requests for Host 127.0.0.1:PORT (421 otherwise).\n",
     20,
     {{"--dir", "DIR", true, "the folder to serve"},
      {"--port", "5173", false, "the port to listen on (0: any free one)"},
      {"--log", "FILE", false, "one line per request"},
      {"--host", "HOST:PORT", false, "another Host to answer (a relay in front passes its own on)"}},
     Serve},
    {"check-catalogue", "check listAll.html against the products",
     "dadude-publish check-catalogue --file listAll.html --dir DIR",
     "One line per problem, with its line number: whatever the program would skip or\n"
     "show wrongly (not UTF-8, not in code page 936, a program name that leaves the\n"
     "install folder, a product missing from DIR or named twice).\n",
     24,
     {{"--file", "listAll.html", true, "the catalogue to check"},
      {"--dir", "DIR", true, "the folder of the products it names"}},
     CheckCatalogue},
    {"sign-catalogue", "write each product's SHA-256 into listAll.html and sign it",
     "dadude-publish sign-catalogue --file listAll.html --dir DIR --key vendor.key\n"
     "                              [--release N] [--expires DAYS]",
     "Writes each product's SHA-256 (from DIR) as the third field of its line, then\n"
     "listAllsign.html beside the catalogue, signed with the key.\n",
     18,
     {{"--file", "listAll.html", true, "the catalogue to sign"},
      {"--dir", "DIR", true, "the folder of the products it names"},
      {"--key", "vendor.key", true, "the vendor's private key"},
      {"--release", "N", false,
       "the statement's number: above the last one signed (the key's\n"
       "vendor.releases and the statement beside the catalogue); the\n"
       "next one when not given"},
      {"--expires", "DAYS", false, "how long the statement vouches: 1 to 366 days (30)"}},
     SignCatalogueCommand},
    {"verify", "check a live server as a client sees it",
     "dadude-publish verify --url http[s]://HOST[:PORT]/[PATH/] [--key vendor.pub] [--cacert FILE]",
     "Fetches every file a client fetches and prints one line per problem.\n", 20,
     {{"--url", "URL", true, "the server's address, as the program's update origin is"},
      {"--key", "vendor.pub", false,
       "check the signatures (without it, none is checked, and a\n"
       "statement that is there counts as a problem)"},
      {"--cacert", "FILE", false, "the certificates to trust for https, in place of the system's"}},
     Verify},
};

const char kToolSynopsis[] =
    "dadude-publish COMMAND [OPTIONS]\n"
    "       dadude-publish COMMAND --help\n"
    "       dadude-publish --version";
const char kToolAbout[] = "The vendor's side of DAdude's updates and catalogue.\n";

const char kExitCodes[] =
    "exit codes: 0 done; 1 it failed, or found problems (verify, check-catalogue);\n"
    "            2 the command line is wrong\n";

// The --help of the tool (command nullptr) or of one command: its synopsis
// and what it does first, then CLI11's list of options or commands, then
// the exit codes.
class HelpLayout : public CLI::Formatter {
public:
    explicit HelpLayout(const Command* command) : command_(command) {}
    std::string make_description(const CLI::App*) const override { return std::string(); }
    std::string make_usage(const CLI::App*, std::string) const override {
        return std::string("usage: ") + (command_ ? command_->synopsis : kToolSynopsis) + "\n\n" +
               (command_ ? command_->details : kToolAbout);
    }
    std::string make_footer(const CLI::App*) const override { return kExitCodes; }

private:
    const Command* command_;
};

// The command being run, for the messages of a wrong command line.
const Command* current = nullptr;

// Exit code 2, after the problem and how the command (or, before one is
// known, the tool) is used.
int Usage(const std::string& problem, const CLI::App* tool = nullptr) {
    const std::string name = current ? std::string(" ") + current->name : std::string();
    if (!problem.empty()) std::fprintf(stderr, "dadude-publish%s: %s\n", name.c_str(), problem.c_str());
    if (current) {
        std::fprintf(stderr, "usage: %s\n(dadude-publish %s --help tells more)\n", current->synopsis, current->name);
    } else if (tool) {
        std::fputs(tool->help().c_str(), stderr);
    }
    return 2;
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
bool NextRelease(Values& v, uint64_t previous, unsigned long long& release,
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
bool ExpiryOption(Values& v, uint64_t& expires, std::string& problem) {
    unsigned long long days = kDefaultExpiryDays;
    if ((v.count("--expires") && !ParseNumber(v["--expires"], days)) ||
        !ExpiryAfterDays(static_cast<uint64_t>(std::time(nullptr)), days, expires)) {
        problem = "--expires takes a number of days from 1 to 366";
        return false;
    }
    return true;
}

// Exit code 1 after the tool's message.
int Failed(const std::string& message) {
    std::fprintf(stderr, "dadude-publish: %s\n", message.c_str());
    return 1;
}

// The folder a channel's files go in: DIR, or DIR/NAME with --channel NAME;
// shown is what the files' names printed relative to DIR start with.
bool ChannelBase(Values& v, std::string& base, std::string& shown, std::string& problem) {
    base = v["--out"];
    shown.clear();
    if (!v.count("--channel")) return true;
    if (!IsPublishChannel(v["--channel"])) {
        problem = "--channel takes a name of 1 to 32 of a-z, 0-9 and -";
        return false;
    }
    base = (fs::path(base) / v["--channel"]).string();
    shown = v["--channel"] + "/";
    return true;
}

// A percent of the PCs: 0 to 100.
bool ParsePercent(const std::string& text, unsigned& percent) {
    unsigned long long value = 0;
    if (!ParseNumber(text, value) || value > 100) return false;
    percent = static_cast<unsigned>(value);
    return true;
}

std::string PathIn(const std::string& dir, const char* name) { return (fs::path(dir) / name).string(); }

// The release of the statement dir/launchersign.html and the build it
// names (0 when there is none), which a release signed for dir must follow.
bool FollowsStatementIn(const std::string& dir, uint64_t release, const Text& buildSha256, std::string& error) {
    uint64_t previous = 0;
    Text previousBuild;
    // An unreadable statement left in the folder gives no number to stay
    // above: the vendor moves it away after checking.
    if (!PreviousRelease(dir, previous, error, &previousBuild)) {
        error += "; move it away once you know release " + std::to_string(release) + " is above the last one";
        return false;
    }
    std::string why;
    if (!BuildReleaseFollows(release, buildSha256, previous, previousBuild, why)) {
        error = "the exe's release " + std::to_string(release) + " cannot follow " + PathIn(dir, "launchersign.html") +
                ": " + why;
        return false;
    }
    return true;
}

int Publish(Values& v) {
    std::string problem;
    if (v.count("--expires") && !v.count("--key")) return Usage("--expires needs --key");
    if (v.count("--rollout") && !v.count("--key")) {
        return Usage("--rollout needs --key: only builds made with the vendor key take a staged build");
    }
    std::string base, shown;
    if (!ChannelBase(v, base, shown, problem)) return Usage(problem);
    unsigned percent = 0;
    const bool rollout = v.count("--rollout") > 0;
    if (rollout && !ParsePercent(v["--rollout"], percent)) return Usage("--rollout takes a percent from 0 to 100");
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
    // A staged build lives below the channel's folder, its own four kinds of
    // files beside its own pieces.
    const std::string target = rollout ? PathIn(base, kStagedFolder) : base;
    // Signed before anything is written: a wrong key or release number
    // leaves the server's folder as it was.
    Text statement, releaseNote, rolloutText;
    uint64_t release = 0;
    if (v.count("--key")) {
        ReleaseRecord record;
        if (!FindBuildRelease(exe, release, error)) {
            std::fprintf(stderr, "dadude-publish: %s: %s\n", v["--exe"].c_str(), error.c_str());
            return 1;
        }
        // Users who took the previous release refuse anything not above it;
        // the same build may be signed again under its own number (for a
        // second folder, or before its statement expires). A staged build
        // must also follow the current one, which every PC of the channel
        // may hold, and the staged build it replaces.
        const Text buildSha256 = Sha256Hex(exe);
        if (!FollowsStatementIn(base, release, buildSha256, error)) return Failed(error);
        if (rollout && !FollowsStatementIn(target, release, buildSha256, error)) return Failed(error);
        if (!ReadReleaseRecord(v["--key"], record, error)) {
            std::fprintf(stderr, "dadude-publish: %s\n", error.c_str());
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
        const Text commit = FindBuildCommit(exe);
        releaseNote = ReleaseNoteText(release, buildSha256, commit);
        if (rollout) {
            RolloutStatement r;
            r.release = release;
            r.expires = expires;
            r.versionText = update.versionText;
            r.percent = percent;
            if (!SignRolloutStatement(r, v["--key"], rolloutText, error)) return Failed(error);
        }
        // Recorded before the folder is written: a folder written without
        // its record could let another build take the number.
        record.update = release;
        record.buildSha256 = buildSha256;
        RecordPublishedBuild(record, release, buildSha256, commit);
        if (!WriteReleaseRecord(v["--key"], record, error)) {
            std::fprintf(stderr, "dadude-publish: %s\n", error.c_str());
            return 1;
        }
    }
    if (rollout) {
        // PCs go by the rollout statement: the one naming an earlier staged
        // build goes first, so that no PC judges the new files by it, and
        // the new one comes once the staged build is whole. Meanwhile every
        // PC checks the current files.
        const std::string rolloutPath = PathIn(base, kRolloutStatementFile);
        Bytes oldList;
        ReadFileBytes(PathIn(target, "launcherlist.html"), oldList);
        std::error_code ec;
        fs::remove(rolloutPath, ec);
        if (ec) return Failed("cannot remove " + rolloutPath);
        if (!WritePublishedUpdate(target, update, error, statement, releaseNote) ||
            !WriteFileReplacing(rolloutPath, rolloutText, error)) {
            return Failed(error);
        }
        RemoveUnlistedPieces(target, oldList, update.listText);
    } else if (!WritePublishedUpdate(base, update, error, statement, releaseNote)) {
        std::fprintf(stderr, "dadude-publish: %s\n", error.c_str());
        return 1;
    }
    if (v.count("--upload-order")) {
        // For a copy to a CDN or object store: the files in the order they
        // must arrive there, one a line, relative to --out.
        const std::string folder = shown + (rollout ? std::string(kStagedFolder) + "/" : std::string());
        for (const Text& file : UploadOrder(update, !statement.empty(), !releaseNote.empty())) {
            std::printf("%s%s\n", folder.c_str(), file.c_str());
        }
        if (rollout) std::printf("%s%s\n", shown.c_str(), kRolloutStatementFile);
        return 0;
    }
    if (statement.empty()) {
        // A statement left from a signed publication now names another
        // build: every build made with the vendor key refuses this update.
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::path(base) / "launchersign.html", ec)) {
            std::fprintf(stderr,
                         "dadude-publish: warning: %s/launchersign.html is for an earlier build; builds made with "
                         "the vendor key refuse this one until it is published with --key\n",
                         base.c_str());
        }
        std::printf("%s %zu pieces\n", update.versionText.c_str(), update.pieces.size());
    } else if (rollout) {
        std::printf("%s %zu pieces, release %llu staged for %u %% in %s, expires at %llu\n",
                    update.versionText.c_str(), update.pieces.size(), static_cast<unsigned long long>(release),
                    percent, target.c_str(), static_cast<unsigned long long>(expires));
    } else {
        std::printf("%s %zu pieces, release %llu signed, expires at %llu\n", update.versionText.c_str(),
                    update.pieces.size(), static_cast<unsigned long long>(release),
                    static_cast<unsigned long long>(expires));
    }
    return 0;
}

// rollout and halt: the staged build in DIR[/NAME] for percent of the PCs,
// and at 100 its promotion to the current files.
int MoveRollout(Values& v, unsigned percent, bool force) {
    std::string problem, error;
    std::string base, shown;
    if (!ChannelBase(v, base, shown, problem)) return Usage(problem);
    uint64_t expires = 0;
    if (!ExpiryOption(v, expires, problem)) return Usage(problem);
    Bytes publicKey;
    if (!VendorPublicKeyOf(v["--key"], publicKey, error)) return Failed(error);
    const std::string rolloutPath = PathIn(base, kRolloutStatementFile);
    const std::string staged = PathIn(base, kStagedFolder);
    const std::string stagedStatementPath = PathIn(staged, "launchersign.html");
    RolloutStatement rollout;
    if (!ReadVerifiedRolloutStatement(rolloutPath, publicKey, rollout, error)) {
        return Failed("no rollout of this key to change: " + error + "; nothing changed");
    }
    ReleaseStatement stagedStatement;
    if (!ReadVerifiedReleaseStatement(stagedStatementPath, publicKey, stagedStatement, error)) {
        return Failed("the staged build's statement: " + error + "; nothing changed");
    }
    if (stagedStatement.release != rollout.release || stagedStatement.versionText != rollout.versionText) {
        return Failed(stagedStatementPath + " is not for the build " + rolloutPath + " names; nothing changed");
    }
    if (percent < rollout.percent && !force) {
        return Failed("release " + std::to_string(rollout.release) + " is at " + std::to_string(rollout.percent) +
                      " %; a lower share needs --force (PCs that took it keep it); nothing changed");
    }
    stagedStatement.expires = expires;
    Text stagedText;
    if (!SignReleaseStatement(stagedStatement, v["--key"], stagedText, error)) return Failed(error);
    if (percent < 100) {
        RolloutStatement next = rollout;
        next.percent = percent;
        next.expires = expires;
        Text rolloutText;
        if (!SignRolloutStatement(next, v["--key"], rolloutText, error)) return Failed(error);
        // The staged statement first: a PC that the new share takes in finds
        // it current.
        if (!WriteFileReplacing(stagedStatementPath, stagedText, error) ||
            !WriteFileReplacing(rolloutPath, rolloutText, error)) {
            return Failed(error);
        }
        std::printf("release %llu (%s) at %u %%, expires at %llu\n", static_cast<unsigned long long>(rollout.release),
                    rollout.versionText.c_str(), percent, static_cast<unsigned long long>(expires));
        return 0;
    }
    // The promotion: only the build the statement names, whole, replaces
    // the current files, and only when PCs may take its release there.
    PublishedUpdate update;
    Bytes build;
    if (!ReadPublishedUpdate(staged, update, build, error)) return Failed(error + "; nothing changed");
    if (update.versionText != stagedStatement.versionText || Sha256Hex(build) != stagedStatement.buildSha256 ||
        build.size() != stagedStatement.size || Sha256Hex(update.listText) != stagedStatement.listSha256) {
        return Failed("the files in " + staged + " are not the build its statement names; nothing changed");
    }
    if (!FollowsStatementIn(base, stagedStatement.release, stagedStatement.buildSha256, error)) {
        return Failed(error + "; nothing changed");
    }
    const Text releaseNote =
        ReleaseNoteText(stagedStatement.release, stagedStatement.buildSha256, FindBuildCommit(build));
    if (!WritePublishedUpdate(base, update, error, stagedText, releaseNote)) return Failed(error);
    std::error_code ec;
    fs::remove(rolloutPath, ec);
    if (ec) return Failed("release promoted, but " + rolloutPath + " could not be removed");
    if (!RemovePublishedUpdate(staged, error)) return Failed("release promoted, but " + error);
    if (v.count("--upload-order")) {
        for (const Text& file : UploadOrder(update, true, true)) std::printf("%s%s\n", shown.c_str(), file.c_str());
        return 0;
    }
    std::printf("release %llu (%s) promoted to %s for every PC, expires at %llu; %s and %s removed\n",
                static_cast<unsigned long long>(stagedStatement.release), update.versionText.c_str(), base.c_str(),
                static_cast<unsigned long long>(expires), kRolloutStatementFile, staged.c_str());
    return 0;
}

int Rollout(Values& v) {
    unsigned percent = 0;
    if (!ParsePercent(v["--percent"], percent)) return Usage("--percent takes a percent from 0 to 100");
    return MoveRollout(v, percent, v.count("--force") > 0);
}

int Halt(Values& v) { return MoveRollout(v, 0, true); }

int Pull(Values& v) {
    std::string problem, error;
    std::string base, shown;
    if (!ChannelBase(v, base, shown, problem)) return Usage(problem);
    uint64_t expires = 0;
    if (!ExpiryOption(v, expires, problem)) return Usage(problem);
    Bytes previous;
    if (!ReadFileBytes(v["--exe"], previous)) return Failed("cannot read " + v["--exe"]);
    ReleaseRecord record;
    if (!ReadReleaseRecord(v["--key"], record, error)) return Failed(error);
    const Text previousSha256 = Sha256Hex(previous);
    uint64_t previousRelease = 0;
    if (!RecordNamesBuild(record, previousSha256, previousRelease)) {
        return Failed(v["--exe"] + " is no build this key published (no build with its SHA-256 " + previousSha256 +
                      " in " + ReleaseRecordPath(v["--key"]) + "); nothing changed");
    }
    // The highest release ever signed for updates: the key's record, and
    // whatever the folder holds (a statement signed elsewhere with this key).
    uint64_t highest = record.update;
    const std::string staged = PathIn(base, kStagedFolder);
    for (const std::string& dir : {base, staged}) {
        uint64_t release = 0;
        if (!PreviousRelease(dir, release, error)) return Failed(error + "; nothing changed");
        highest = std::max(highest, release);
    }
    const std::string rolloutPath = PathIn(base, kRolloutStatementFile);
    Bytes rolloutText, signedPart, signature;
    RolloutStatement rollout;
    if (ReadFileBytesUpTo(rolloutPath, kMaxStatementBytes, rolloutText, nullptr) &&
        ParseRolloutStatement(rolloutText, rollout, signedPart, signature)) {
        highest = std::max(highest, rollout.release);
    }
    if (previousSha256 == record.buildSha256 && record.update == highest) {
        return Failed(v["--exe"] + " is release " + std::to_string(highest) +
                      " itself, the newest one signed: a pull answers it with an earlier build; nothing changed");
    }
    const uint64_t release = highest + 1;
    if (StepOverFloor(release, highest) != ReleaseStep::Believable) {
        return Failed(ReleaseStepProblem(StepOverFloor(release, highest), release, highest) + "; nothing changed");
    }
    Bytes build;
    if (!RestampBuildRelease(previous, release, build, error)) return Failed(v["--exe"] + ": " + error);
    PublishedUpdate update;
    Text statement;
    if (!LayOutUpdate(build, kDefaultPieceSize, "/files", update, error) ||
        !MakeSignedStatement(update, build, release, expires, v["--key"], statement, error)) {
        return Failed(error);
    }
    const Text buildSha256 = Sha256Hex(build);
    const Text commit = FindBuildCommit(build);
    // Recorded before the folder is written, as publish does.
    record.update = release;
    record.buildSha256 = buildSha256;
    RecordPublishedBuild(record, release, buildSha256, commit);
    record.pulls.push_back(PulledRelease{highest, release, previousSha256});
    if (!WriteReleaseRecord(v["--key"], record, error)) return Failed(error);
    // The rollout statement first: from here on no PC takes the staged
    // build, and every PC checks the current files, where the re-stamped
    // build then arrives.
    std::error_code ec;
    const bool hadRollout = fs::exists(rolloutPath, ec);
    fs::remove(rolloutPath, ec);
    if (ec) return Failed("cannot remove " + rolloutPath);
    if (!WritePublishedUpdate(base, update, error, statement, ReleaseNoteText(release, buildSha256, commit))) {
        return Failed(error);
    }
    const bool hadStaged = fs::exists(staged, ec);
    if (!RemovePublishedUpdate(staged, error)) return Failed("release published, but " + error);
    std::printf("release %llu pulled: %s (release %llu) re-stamped as release %llu, %s %zu pieces in %s, "
                "signed, expires at %llu\n",
                static_cast<unsigned long long>(highest), v["--exe"].c_str(),
                static_cast<unsigned long long>(previousRelease), static_cast<unsigned long long>(release),
                update.versionText.c_str(), update.pieces.size(), base.c_str(),
                static_cast<unsigned long long>(expires));
    if (hadRollout) std::printf("removed %s\n", rolloutPath.c_str());
    if (hadStaged) std::printf("removed %s\n", staged.c_str());
    return 0;
}

int Serve(Values& v) {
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

int CheckCatalogue(Values& v) {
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

int Keygen(Values& v) {
    std::string error;
    if (!GenerateVendorKey(v["--out"], error)) {
        std::fprintf(stderr, "dadude-publish: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s/%s (keep it offline) and %s/%s written\n", v["--out"].c_str(), kVendorKeyFile,
                v["--out"].c_str(), kVendorPubFile);
    return 0;
}

int SignCatalogueCommand(Values& v) {
    std::string problem;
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

int Verify(Values& v) {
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


// The values of the options given to command (its CLI11 subcommand sub),
// or false with the problem: a word that is no option of the command, or a
// required option left out.
bool CollectValues(const Command& command, const CLI::App& sub, const std::vector<std::string>& extras,
                   Values& values, std::string& problem) {
    if (!extras.empty()) {
        problem = "unknown option " + extras.front();
        return false;
    }
    std::map<std::string, bool> required;  // by name, so the first one missing is named as before
    for (const OptionSpec& o : command.options) {
        const CLI::Option* option = sub.get_option(o.name);
        if (option->count() > 0) values[o.name] = o.value ? option->results().back() : std::string();
        required[o.name] = o.required;
    }
    for (const auto& [name, needed] : required) {
        if (needed && !values.count(name)) {
            problem = "missing " + name;
            return false;
        }
    }
    return true;
}

// What a wrong command line that CLI11 refused is, in the tool's own words.
std::string ProblemOf(const CLI::ParseError& e) {
    // An option at the end, or before another option, that has no value:
    // CLI11 names it before the first colon.
    const std::string what = e.what();
    const size_t colon = what.find(':');
    const std::string missing = " missing";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && colon != std::string::npos &&
        what.size() > missing.size() && what.compare(what.size() - missing.size(), missing.size(), missing) == 0) {
        return "missing value after " + what.substr(0, colon);
    }
    return what;
}

const Command* CommandNamed(const std::string& name) {
    for (const Command& c : kCommands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App tool(kToolAbout, "dadude-publish");
    auto toolLayout = std::make_shared<HelpLayout>(nullptr);
    toolLayout->column_width(19);
    tool.formatter(toolLayout);
    // A word that is no command or option is the tool's own message, not
    // CLI11's; so is a required option left out.
    tool.allow_extras();
    tool.require_subcommand(0, 1);
    // An option given twice takes its last value.
    tool.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    const CLI::Option* version = tool.add_flag("--version", "print the tool's version");
    tool.add_subcommand("help")->group("")->allow_extras();  // "dadude-publish help": the tool's --help
    for (const Command& c : kCommands) {
        CLI::App* sub = tool.add_subcommand(c.name, c.summary);
        auto layout = std::make_shared<HelpLayout>(&c);
        layout->column_width(c.helpColumn);
        sub->formatter(layout);
        sub->allow_extras();
        for (const OptionSpec& o : c.options) {
            if (o.value) {
                sub->add_option(o.name)->description(o.help)->type_name(o.value);
            } else {
                sub->add_flag(o.name, o.help);
            }
        }
    }

    const auto chosen = [&tool]() -> CLI::App* {
        const std::vector<CLI::App*> parsed = tool.get_subcommands();
        return parsed.empty() ? nullptr : parsed.front();
    };
    try {
        tool.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        const CLI::App* sub = chosen();
        if (sub && tool.get_help_ptr()->count() == 0 && sub->get_name() != "help") {
            std::fputs(sub->help().c_str(), stdout);
            return 0;
        }
        tool.clear();  // else CLI11 shows the help of the command chosen
        std::fputs(tool.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& e) {
        current = chosen() ? CommandNamed(chosen()->get_name()) : nullptr;
        return Usage(ProblemOf(e), &tool);
    }
    if (version->count() > 0) {
        std::printf("dadude-publish %s\n", DADUDE_PUBLISH_VERSION);
        return 0;
    }
    CLI::App* sub = chosen();
    if (!sub) {
        return Usage(tool.remaining().empty() ? "no command" : "unknown command " + tool.remaining().front(), &tool);
    }
    if (sub->get_name() == "help") {
        tool.clear();
        std::fputs(tool.help().c_str(), stdout);
        return 0;
    }
    current = CommandNamed(sub->get_name());
    std::vector<std::string> extras = sub->remaining();
    for (const std::string& word : tool.remaining()) extras.push_back(word);
    Values values;
    std::string problem;
    if (!CollectValues(*current, *sub, extras, values, problem)) return Usage(problem);
    return current->run(values);
}
