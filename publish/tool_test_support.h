// For the publish tool's tests: a temporary folder that is removed with its
// contents, and one run of the real "dadude-publish" with what it printed
// on each stream and its exit code.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

// A new empty folder below the system's temporary folder, named after
// prefix, the process and a count.
struct TempFolder {
    std::filesystem::path path;
    explicit TempFolder(const char* prefix = "dadude-test-") {
        static int count = 0;
        path = std::filesystem::temp_directory_path() /
               (prefix + std::to_string(getpid()) + "-" + std::to_string(++count));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

struct ToolRun {
    int exit = -1;
    std::string out, err;
};

// Runs the tool with arguments, a shell command line's rest (quoted by the
// caller where it must be).
inline ToolRun RunToolCommand(const std::string& arguments) {
    ToolRun run;
    const std::string errFile = testing::TempDir() + "dadude-publish-stderr-" + std::to_string(getpid());
    FILE* pipe = popen((std::string(DADUDE_PUBLISH_EXE) + " " + arguments + " 2>" + errFile).c_str(), "r");
    if (!pipe) return run;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, n);
    const int status = pclose(pipe);
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (FILE* err = std::fopen(errFile.c_str(), "r")) {
        while ((n = fread(chunk, 1, sizeof chunk, err)) > 0) run.err.append(chunk, n);
        std::fclose(err);
    }
    std::remove(errFile.c_str());
    return run;
}
