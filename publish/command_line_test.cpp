// The tool's command line: help for the tool and for each command, its
// version, and errors that name what is wrong, with the exit codes --help
// describes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct ToolRun {
    int exit = -1;
    std::string out, err;
};

ToolRun RunTool(const std::string& arguments) {
    ToolRun run;
    const std::string errFile = testing::TempDir() + "dadude-publish-stderr";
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

TEST(CommandLine, HelpVersionAndErrors) {
    const struct {
        const char* arguments;
        int exit;
        const char* out;  // a part of standard output ("" when it must be empty)
        const char* err;  // a part of standard error ("" when it must be empty)
    } cases[] = {
        {"--help", 0, "exit codes: 0 done; 1 it failed", ""},
        {"-h", 0, "  verify           check a live server", ""},
        {"--version", 0, "dadude-publish 1.", ""},
        {"publish --help", 0, "--upload-order      print the files written", ""},
        {"verify --url http://127.0.0.1:9/ -h", 0, "--cacert FILE", ""},
        {"sign-catalogue --help", 0, "exit codes:", ""},
        {"", 2, "", "dadude-publish: no command"},
        {"frob", 2, "", "dadude-publish: unknown command frob"},
        {"publish --exe a.exe --out d --bogus 1", 2, "", "dadude-publish publish: unknown option --bogus"},
        {"publish --exe a.exe --out", 2, "", "dadude-publish publish: missing value after --out"},
        {"serve --port 5173", 2, "", "dadude-publish serve: missing --dir"},
        {"verify --url ftp://host/", 2, "", "must be http:// or https://"},
        {"publish --exe /nonexistent/a.exe --out /tmp/x", 1, "", "cannot read /nonexistent/a.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = RunTool(c.arguments);
        EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
        if (*c.out) {
            EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.out, "");
        }
        if (*c.err) {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
        // A wrong command line says where to read more.
        if (c.exit == 2) {
            EXPECT_NE(run.err.find("usage: "), std::string::npos) << run.err;
        }
    }
}

}  // namespace
