// For the publish tool's tests: runs "dadude-publish serve" on a folder in a
// child process, at a port the system picks, and reads that port from the
// tool's ready line.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The child's process ID in pid; the port, or 0 when the tool printed no
// ready line naming one. extraHost, when set, is passed as --host.
inline int StartServeTool(const std::string& dir, pid_t& pid, const std::string& extraHost = std::string()) {
    int out[2];
    if (pipe(out) != 0) return 0;
    pid = fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        if (extraHost.empty()) {
            execl(DADUDE_PUBLISH_EXE, DADUDE_PUBLISH_EXE, "serve", "--dir", dir.c_str(), "--port", "0",
                  static_cast<char*>(nullptr));
        } else {
            execl(DADUDE_PUBLISH_EXE, DADUDE_PUBLISH_EXE, "serve", "--dir", dir.c_str(), "--port", "0", "--host",
                  extraHost.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    close(out[1]);
    FILE* fromTool = fdopen(out[0], "r");
    char line[512] = {};
    const bool ready = fgets(line, sizeof line, fromTool) != nullptr;
    fclose(fromTool);
    const char* colon = ready ? strrchr(line, ':') : nullptr;
    return colon ? atoi(colon + 1) : 0;
}

// Ends the tool started above and waits for it.
inline void StopServeTool(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}
