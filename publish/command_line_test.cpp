// The tool's command line: help for the tool and for each command, its
// version, and errors that name what is wrong, with the exit codes --help
// describes.
#include <gtest/gtest.h>

#include <string>

#include "tool_test_support.h"

namespace {

ToolRun RunTool(const std::string& arguments) { return RunToolCommand(arguments); }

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
        {"help", 0, "  check-catalogue  check listAll.html", ""},
        {"keygen -h", 0, "--out DIR", ""},
        {"serve --help", 0, "--host HOST:PORT  another Host to answer", ""},
        {"check-catalogue --help", 0, "usage: dadude-publish check-catalogue --file listAll.html --dir DIR", ""},
        {"--bogus", 2, "", "dadude-publish: unknown command --bogus"},
        {"publish --version", 2, "", "dadude-publish publish: unknown option --version"},
        // A word that is no option, even another command's name.
        {"publish --exe a.exe --out d keygen", 2, "", "dadude-publish publish: unknown option keygen"},
        {"keygen --out", 2, "", "dadude-publish keygen: missing value after --out"},
        // The first required option missing, by name.
        {"sign-catalogue --key k", 2, "", "dadude-publish sign-catalogue: missing --dir"},
        {"check-catalogue --dir d", 2, "", "dadude-publish check-catalogue: missing --file"},
        {"serve --dir d --port 65536", 2, "", "--port takes a number from 0 to 65535"},
        // A value that looks like an option is still the value.
        {"publish --exe --out --out /tmp/x", 1, "", "cannot read --out"},
        // Given twice, an option takes its last value; "--name=value" is the same.
        {"publish --exe /nonexistent/a.exe --exe /nonexistent/b.exe --out /tmp/x", 1, "",
         "cannot read /nonexistent/b.exe"},
        {"publish --exe=/nonexistent/c.exe --out /tmp/x", 1, "", "cannot read /nonexistent/c.exe"},
        // A folder is no exe: read as one, its size is whatever the file
        // system says for it.
        {"publish --exe / --out /nonexistent/x", 1, "", "cannot read /"},
        // The rollout's commands and options.
        {"--help", 0, "  rollout          change the share of the PCs", ""},
        {"publish --help", 0, "--rollout PERCENT   stage the build for PERCENT", ""},
        {"publish --help", 0, "--channel NAME      publish for the channel NAME", ""},
        {"rollout --help", 0, "usage: dadude-publish rollout --out DIR --key vendor.key --percent N", ""},
        {"rollout -h", 0, "--force           allow an N below the current one", ""},
        {"halt --help", 0, "rollout --percent 0 --force", ""},
        {"pull --help", 0, "  --exe PREVIOUS    the earlier good build", ""},
        {"pull --help", 0, "exit codes:", ""},
        {"rollout --out d --key k", 2, "", "dadude-publish rollout: missing --percent"},
        {"rollout --out d --key k --percent 101", 2, "", "--percent takes a percent from 0 to 100"},
        {"rollout --out d --key k --percent ten", 2, "", "--percent takes a percent from 0 to 100"},
        {"halt --out d", 2, "", "dadude-publish halt: missing --key"},
        {"halt --out d --key k --percent 5", 2, "", "dadude-publish halt: unknown option --percent"},
        {"pull --out d --key k", 2, "", "dadude-publish pull: missing --exe"},
        {"pull --exe a.exe --out d --key k --channel beta/x", 2, "", "--channel takes a name"},
        {"publish --exe a.exe --out d --channel BETA", 2, "", "--channel takes a name"},
        {"publish --exe a.exe --out d --rollout 5", 2, "", "--rollout needs --key"},
        {"publish --exe a.exe --out d --key k --rollout 1000", 2, "", "--rollout takes a percent from 0 to 100"},
        {"pull --exe /nonexistent/a.exe --out /tmp/x --key /nonexistent/k", 1, "", "cannot read /nonexistent/a.exe"},
        {"rollout --out /nonexistent --key /nonexistent/k --percent 5", 1, "", "cannot read /nonexistent/k"},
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
