// WinExec over posix_spawn. Finished children are reaped on later calls and at
// exit, so a long-lived caller does not collect zombies.
#include "platform/winexec.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"

// Runs a Windows-style command line as a host process. The line is split into words, the first is
// resolved to a file, and the rest become arguments of a spawned child that inherits this
// environment. Child pids are kept in g_children under g_lock, so that each launch and the
// program's exit can collect those that have finished without waiting for the others.
extern char** environ;

namespace {

std::mutex g_lock;
std::vector<pid_t> g_children;

// Call with g_lock held. waitpid returns 0 only for a child still running; a reaped one, or one
// that can no longer be waited for, is dropped. The index stays put after an erase because the
// next entry moves into it.
void reap_finished() {
    for (size_t i = 0; i < g_children.size();) {
        if (::waitpid(g_children[i], nullptr, WNOHANG) != 0)
            g_children.erase(g_children.begin() + long(i));
        else
            ++i;
    }
}

// Quotes group blanks and are removed, even inside a word: a"b c"d becomes ab cd, and "" gives an
// empty word. Backslashes are ordinary characters.
std::vector<std::string> split_command(const char* cmd) {
    std::vector<std::string> words;
    const char* p = cmd;
    while (*p) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p) break;
        std::string w;
        bool quoted = false;
        for (; *p && (quoted || (*p != ' ' && *p != '\t')); ++p) {
            if (*p == '"')
                quoted = !quoted;
            else
                w.push_back(*p);
        }
        words.push_back(w);
    }
    return words;
}

bool is_file(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string without_exe(const std::string& p) {
    // Strictly longer than the suffix, so a bare ".exe" is not reduced to an empty name.
    if (p.size() > 4) {
        std::string tail = p.substr(p.size() - 4);
        for (auto& c : tail)
            c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (tail == ".exe") return p.substr(0, p.size() - 4);
    }
    return p;
}

// The host file for a program name, or empty with the Windows error in *err.
std::string find_program(const std::string& name, UINT* err) {
    std::string hp = platform::host_path(name.c_str());
    std::vector<std::string> candidates;
    if (hp.find('/') != std::string::npos) {
        // The name as given wins over the one without .exe, here and in the directory search
        // below.
        candidates = {hp, without_exe(hp)};
        auto slash = hp.find_last_of('/');
        struct stat st {};
        std::string dir = slash == 0 ? "/" : hp.substr(0, slash);
        // A missing directory is reported as 3, apart from a missing file, which is 2.
        if (::stat(dir.c_str(), &st) != 0) {
            *err = 3;
            return {};
        }
    } else {
        std::vector<std::string> dirs;
        char self[4096];
        // readlink adds no terminator, so the string is built from the returned length.
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            std::string s(self, size_t(n));
            dirs.push_back(s.substr(0, s.find_last_of('/')));
        }
        dirs.push_back(".");
        if (const char* path = std::getenv("PATH")) {
            std::string all = path;
            size_t i = 0;
            while (i <= all.size()) {
                size_t j = all.find(':', i);
                if (j == std::string::npos) j = all.size();
                if (j > i) dirs.push_back(all.substr(i, j - i));
                i = j + 1;
            }
        }
        for (auto& d : dirs) {
            candidates.push_back(d + "/" + hp);
            candidates.push_back(d + "/" + without_exe(hp));
        }
    }
    for (auto& c : candidates)
        if (is_file(c)) return c;
    *err = 2;
    return {};
}

// Declared after g_lock and g_children, so it is destroyed before them and can still use both.
struct ReapAtExit {
    ~ReapAtExit() {
        std::lock_guard<std::mutex> g(g_lock);
        reap_finished();
    }
} g_reapAtExit;

} // namespace

// Results above 31 mean success to WinExec callers, hence 33 at the end.
extern "C" UINT WINAPI WinExec(LPCSTR cmdLine, UINT) {
    if (!cmdLine) return 2;
    std::vector<std::string> words = split_command(cmdLine);
    if (words.empty()) return 2;
    UINT err = 0;
    std::string program = find_program(words[0], &err);
    if (program.empty()) return err;
    if (::access(program.c_str(), X_OK) != 0) return 11;
    std::vector<char*> argv;
    // argv points into program and words, so both must stay unchanged until the spawn returns.
    argv.push_back(program.data());
    for (size_t i = 1; i < words.size(); ++i)
        argv.push_back(words[i].data());
    argv.push_back(nullptr);
    std::lock_guard<std::mutex> g(g_lock);
    reap_finished();
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc == ENOEXEC) return 11;
    if (rc == ENOENT) return 2;
    if (rc != 0) return 0;
    g_children.push_back(pid);
    return 33;
}
