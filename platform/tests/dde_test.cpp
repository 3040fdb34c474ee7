// DDE conversations, the shared clipboard and WinExec between real processes.
// Every wait is bounded; children end themselves after a few seconds.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/clipboard.h"
#include "platform/dde.h"
#include "platform/winexec.h"

namespace {

// Tests that fork a real child and talk to it through DDE, the clipboard or a raw socket, and one
// that starts programs with WinExec. The fixture gives each test its own directory and names it in
// PLATFORM_IPC_DIR before any fork, so that parent and child meet in the same place. A DDE child
// runs run_server, which dispatches to server_cb until a "quit" command or its deadline, while the
// parent connects, sends commands through execute and finally collects the exit status. A child
// still running at the end of a test is killed by TearDown.
class IpcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the template has to be a writable array and not
        // a literal.
        char tmpl[] = "/tmp/ddetestXXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("PLATFORM_IPC_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        // Only a child that wait_child has not collected is still here. The test for a positive id
        // matters, because kill with -1 would signal every process this user may signal.
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        unsetenv("PLATFORM_IPC_DIR");
        std::system(("rm -rf " + dir_).c_str());
    }
    // Exit status of the child, waiting at most a few seconds.
    int wait_child() {
        // 500 rounds of 10 ms make about five seconds. The result is the exit code, -1 for a child
        // ended by a signal, or -2 if it is still running; then child_ stays set and TearDown
        // kills it.
        for (int i = 0; i < 500; ++i) {
            int st = 0;
            if (waitpid(child_, &st, WNOHANG) == child_) {
                child_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            usleep(10000);
        }
        return -2;
    }
    std::string dir_;
    pid_t child_ = -1;
};

// The server side: "TESTSVC" accepts topic "MAIL" only; "slow" answers after
// 600 ms, "refuse" is not processed, "quit" ends the server.
bool g_quit = false;
// The callback is not given the instance id but needs it to read string handles, so run_server
// stores it here before it registers the service.
DWORD g_serverInst = 0;
// The one return type carries two kinds of answer: for a connect, non-null accepts and null
// refuses; for an execute, the DDE_ flags are packed into the handle.
HDDEDATA CALLBACK server_cb(UINT type, UINT, HCONV, HSZ hsz1, HSZ, HDDEDATA data, ULONG_PTR,
                            ULONG_PTR) {
    if (type == XTYP_CONNECT) {
        char topic[32];
        DdeQueryStringA(g_serverInst, hsz1, topic, sizeof topic, CP_WINANSI);
        return strcasecmp(topic, "MAIL") == 0 ? reinterpret_cast<HDDEDATA>(1) : nullptr;
    }
    if (type != XTYP_EXECUTE) return nullptr;
    char cmd[64] = {};
    // One byte less than the buffer is read, so the zero fill leaves a terminator even after a
    // command of full length.
    DdeGetData(data, reinterpret_cast<LPBYTE>(cmd), sizeof cmd - 1, 0);
    if (std::strcmp(cmd, "slow") == 0) usleep(600000);
    if (std::strcmp(cmd, "quit") == 0) g_quit = true;
    if (std::strcmp(cmd, "refuse") == 0) return reinterpret_cast<HDDEDATA>(DDE_FNOTPROCESSED);
    return reinterpret_cast<HDDEDATA>(uintptr_t(DDE_FACK));
}

// The whole life of the child; it never returns to the test. The exit code names the step that
// ended it: 3 for initialising, 4 for registering, 5 for the deadline and 0 for "quit". _exit
// skips the exit handlers and buffered output inherited from the parent.
void run_server() {
    DWORD inst = 0;
    if (DdeInitializeA(&inst, server_cb, 0, 0) != 0) _exit(3);
    g_serverInst = inst;
    HSZ svc = DdeCreateStringHandleA(inst, "TestSvc", CP_WINANSI);
    if (!DdeNameService(inst, svc, nullptr, DNS_REGISTER)) _exit(4);
    // The deadline ends a server whose parent never sends "quit". Flag and clock are looked at
    // between dispatch calls.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!g_quit && std::chrono::steady_clock::now() < end)
        platform::dde_dispatch(inst, 100);
    DdeUninitialize(inst);
    _exit(g_quit ? 0 : 5);
}

// An instance has to name a callback, but in these tests the client starts every exchange itself,
// so there is nothing to answer.
HDDEDATA CALLBACK client_cb(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) {
    return nullptr;
}

// Sends one command and waits for its acknowledgement. The length includes the terminator, and the
// item is null because an execute has none. Null means refused or timed out, and DdeGetLastError
// tells which.
HDDEDATA execute(HCONV conv, const char* text, DWORD timeout, DWORD* result) {
    return DdeClientTransaction(reinterpret_cast<LPBYTE>(const_cast<char*>(text)),
                                DWORD(std::strlen(text) + 1), conv, nullptr, CF_TEXT, XTYP_EXECUTE,
                                timeout, result);
}

TEST_F(IpcTest, ExecutesAreAcknowledgedRefusedOrTimedOut) {
    DWORD inst = 0;
    ASSERT_EQ(0u, DdeInitializeA(&inst, client_cb, 0x3BF010, 0));
    HSZ svc = DdeCreateStringHandleA(inst, "TESTSVC", CP_WINANSI);
    HSZ topic = DdeCreateStringHandleA(inst, "MAIL", CP_WINANSI);
    HSZ other = DdeCreateStringHandleA(inst, "OTHER", CP_WINANSI);
    EXPECT_EQ(topic, DdeCreateStringHandleA(inst, "mail", CP_WINANSI)); // same text, same handle
    // No server yet, and a client-only instance may not offer a service.
    EXPECT_EQ(nullptr, DdeConnect(inst, svc, topic, nullptr));
    EXPECT_EQ(DMLERR_NO_CONV_ESTABLISHED, DdeGetLastError(inst));
    EXPECT_EQ(nullptr, DdeNameService(inst, svc, nullptr, DNS_REGISTER));

    child_ = fork();
    if (child_ == 0) run_server();
    HCONV conv = nullptr;
    // The child needs a moment to register its service, so connecting is tried up to 300 times, 10
    // ms apart.
    for (int i = 0; i < 300 && !conv; ++i) {
        conv = DdeConnect(inst, svc, topic, nullptr);
        if (!conv) usleep(10000);
    }
    ASSERT_NE(nullptr, conv);
    EXPECT_EQ(nullptr, DdeConnect(inst, svc, other, nullptr)); // the server refuses the topic

    DWORD result = 0;
    EXPECT_NE(nullptr, execute(conv, "hello", 2000, &result));
    EXPECT_EQ(DDE_FACK, result);
    EXPECT_EQ(nullptr, execute(conv, "refuse", 2000, &result));
    EXPECT_EQ(DMLERR_NOTPROCESSED, DdeGetLastError(inst));
    // The server answers "slow" after 600 ms and the client gives up after 200. Returning within
    // 550 ms shows that the client did not wait for the answer. That answer is a positive one, so
    // the "refuse" sent next would wrongly succeed if it were taken for its own.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, execute(conv, "slow", 200, &result));
    EXPECT_EQ(DMLERR_EXECACKTIMEOUT, DdeGetLastError(inst));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(550));
    // The late answer to "slow" is not taken for the answer to the next one.
    EXPECT_EQ(nullptr, execute(conv, "refuse", 2000, &result));
    EXPECT_NE(nullptr, execute(conv, "quit", 2000, &result));
    EXPECT_TRUE(DdeDisconnect(conv));
    EXPECT_FALSE(DdeDisconnect(conv));
    // Zero proves that "quit" reached the callback; running into the deadline would give 5.
    EXPECT_EQ(0, wait_child());
    EXPECT_TRUE(DdeUninitialize(inst));
}

TEST_F(IpcTest, AServerSurvivesGarbageOnItsSocket) {
    child_ = fork();
    if (child_ == 0) run_server();
    // The socket carries the service name in upper case, although the server registered it as
    // "TestSvc".
    std::string path = dir_ + "/dde/TESTSVC";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Frames that are too long, cut short, of unknown kinds, or not frames at all.
    const std::string junk[] = {
        std::string("\xff\xff\xff\xff\x03", 5),
        std::string("\x04\x00\x00\x00\x01MA", 7),
        std::string("\x01\x00\x00\x00\x09x", 6),
        "GET / HTTP/1.0\r\n\r\n",
    };
    // The binary entries are built with explicit lengths, since a plain C string would end at the
    // first zero byte.
    for (auto& j : junk) {
        int fd = -1;
        // Each try takes a new socket, because the state of one whose connect failed is
        // unspecified.
        for (int i = 0; i < 300; ++i) {
            fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
            close(fd);
            fd = -1;
            usleep(10000);
        }
        ASSERT_GE(fd, 0);
        // MSG_NOSIGNAL turns a peer that has already hung up into an error result instead of a
        // SIGPIPE that would end the test program.
        ASSERT_EQ(ssize_t(j.size()), send(fd, j.data(), j.size(), MSG_NOSIGNAL));
        close(fd);
    }
    DWORD inst = 0;
    ASSERT_EQ(0u, DdeInitializeA(&inst, client_cb, 0x3BF010, 0));
    HSZ svc = DdeCreateStringHandleA(inst, "TESTSVC", CP_WINANSI);
    HSZ topic = DdeCreateStringHandleA(inst, "MAIL", CP_WINANSI);
    // No retry is needed here: the raw connections above have shown that the server is listening.
    HCONV conv = DdeConnect(inst, svc, topic, nullptr);
    ASSERT_NE(nullptr, conv);
    DWORD result = 0;
    EXPECT_NE(nullptr, execute(conv, "quit", 2000, &result));
    EXPECT_EQ(0, wait_child());
    DdeUninitialize(inst);
}

TEST_F(IpcTest, ClipboardTextReachesAnotherProcessAndOneHolderAtATime) {
    // Two pipes order the steps: through "up" the child reports that the clipboard is filled,
    // through "down" the parent lets it close.
    int up[2], down[2];
    ASSERT_EQ(0, pipe(up));
    ASSERT_EQ(0, pipe(down));
    child_ = fork();
    if (child_ == 0) {
        if (!OpenClipboard(nullptr) || !EmptyClipboard()) _exit(2);
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 6);
        std::memcpy(GlobalLock(h), "note\n", 6);
        GlobalUnlock(h);
        // Once this succeeds the clipboard owns the memory, so the child must not free it.
        if (SetClipboardData(CF_TEXT, h) != h) _exit(3);
        char c = 1;
        if (write(up[1], &c, 1) != 1) _exit(4);
        pollfd p{down[0], POLLIN, 0};
        poll(&p, 1, 5000);
        _exit(CloseClipboard() ? 0 : 5);
    }
    pollfd p{up[0], POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000));
    EXPECT_FALSE(OpenClipboard(nullptr)); // the other process holds it
    char c = 1;
    ASSERT_EQ(1, write(down[1], &c, 1));
    EXPECT_EQ(0, wait_child());
    // The child has exited by now, so the text has to outlive the process that put it there.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(OpenClipboard(nullptr)); // already open here
    HANDLE d = GetClipboardData(CF_TEXT);
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("note\n", static_cast<const char*>(GlobalLock(d)));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_EQ(nullptr, GetClipboardData(7));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    ASSERT_TRUE(CloseClipboard());
    HGLOBAL spare = GlobalAlloc(GMEM_MOVEABLE, 1);
    EXPECT_EQ(nullptr, SetClipboardData(CF_TEXT, spare)); // not open
    // A refused SetClipboardData leaves the memory with the caller, who has to free it.
    GlobalFree(spare);
    for (int fd : {up[0], up[1], down[0], down[1]})
        close(fd);
}

TEST_F(IpcTest, WinExecStartsAProgramOrNamesWhyNot) {
    std::string out = dir_ + "/ran";
    // The quotes must keep the text after -c together as one argument, for the shell to carry out
    // the redirection.
    std::string cmd = "/bin/sh -c \"echo started > " + out + "\"";
    EXPECT_GT(WinExec(cmd.c_str(), SW_SHOWMINNOACTIVE), 31u);
    bool seen = false;
    for (int i = 0; i < 300 && !seen; ++i) {
        // WinExec does not wait for the program, so the file may be absent or still empty; it is
        // opened anew each round until the line is there.
        std::ifstream in(out);
        std::string line;
        seen = std::getline(in, line) && line == "started";
        if (!seen) usleep(10000);
    }
    EXPECT_TRUE(seen);
    std::string plain = dir_ + "/plain.txt";
    std::ofstream(plain) << "x";
    chmod(plain.c_str(), 0644);
    struct Case {
        std::string cmd;
        UINT want;
    } cases[] = {
        {dir_ + "/missing.exe", 2},
        {dir_ + "/nodir/prog.exe -x", 3},
        {plain, 11},
        {"", 2},
    };
    // Results up to 31 are error codes: 2 for a missing file, 3 for a missing directory, and 11
    // for a file that is there but is no program.
    for (auto& c : cases)
        EXPECT_EQ(c.want, WinExec(c.cmd.c_str(), SW_SHOWNORMAL)) << c.cmd;
}

} // namespace
