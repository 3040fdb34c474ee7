// Shared fixture of the mail-enabling tests. Every test runs its body in a
// child process of its own, since the mail kind is detected once per process
// and libraries and sessions are process state; the parent waits a bounded
// time, kills a child that overstays and fails the test. The fixture gives
// each test its own mail drop, WIN.INI, registry and DDE meeting directory.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "maildrop.h"
#include "mailenable/wsmi.h"

class MailTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mailtestXXXXXX";
        dir_ = mkdtemp(tmpl);
        drop_ = dir_ + "/drop";
        mkdir(drop_.c_str(), 0755);
        mkdir((dir_ + "/ipc").c_str(), 0700);
        setenv("MAIL_DROP", drop_.c_str(), 1);
        setenv("PLATFORM_IPC_DIR", (dir_ + "/ipc").c_str(), 1);
        setenv("PLATFORM_WIN_INI", (dir_ + "/win.ini").c_str(), 1);
        setenv("X400MAIL_IDLE_MS", "1000", 1);
        setenv("X400MAIL_LOG", (dir_ + "/x400.log").c_str(), 1);
        for (const char* v : {"PLATFORM_WINDOWS_NT", "MAIL_REFUSE_LOGON", "MAIL_UNKNOWN_RECIPIENTS",
                              "MAIL_AMBIGUOUS_RECIPIENTS", "X400MAIL_DELAY_MS", "X400MAIL_START_MS",
                              "OC_LIBRARY_PATH", "PLATFORM_REGISTRY"})
            unsetenv(v);
        ini("");
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    void ini(const std::string& text) { std::ofstream(dir_ + "/win.ini") << text; }
    static std::string bin_dir() {
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        std::string s(buf, size_t(n > 0 ? n : 0));
        return s.substr(0, s.find_last_of('/'));
    }
    std::string x400_ini() const { return "[X400MAIL]\nExecutable=" + bin_dir() + "/x400mail\n"; }
    std::string file(const std::string& name, const std::string& contents) const {
        std::string p = dir_ + "/" + name;
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
    static bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
    std::vector<maildrop::Message> drop() const { return maildrop::read_all(drop_); }
    // The command texts the X.400 program received.
    std::vector<std::string> x400_log() const {
        std::vector<std::string> lines;
        std::ifstream in(dir_ + "/x400.log");
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }

    // Runs the body in a child process; its failures fail the test.
    void in_child(const std::function<void()>& body, int limitSeconds = 30) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            body();
            fflush(nullptr);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        for (int i = 0; i < limitSeconds * 100; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << "the child failed (status " << status << ")";
                return;
            }
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ADD_FAILURE() << "the child did not finish within " << limitSeconds << " s";
    }

    std::string dir_, drop_;
};
