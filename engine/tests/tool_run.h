// Runs the database tool (built beside the test program) as a child process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace enginetest {

struct ToolRun {
    int status;      // exit status, -1 when the tool did not run or exit
    std::string out; // standard output and standard error together
};

inline std::string dbtool_path() {
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string();
    return dir.substr(0, dir.rfind('/')) + "/dbtool";
}

// args go through the shell: quote paths, redirect input as needed.
inline ToolRun run_dbtool(const std::string& args) {
    ToolRun r{-1, {}};
    FILE* p = popen((dbtool_path() + " " + args + " 2>&1").c_str(), "r");
    if (!p) return r;
    char line[512];
    while (fgets(line, sizeof line, p))
        r.out += line;
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace enginetest
