// DDE over Unix-domain sockets.
//
// Messages on a conversation are framed as: u32 payload length (little-endian),
// u8 kind, payload. Kinds: connect (topic text), connect answer (one byte,
// 1 accepted), execute (u32 sequence, u16 format, data), execute answer
// (u32 sequence, u16 flags). A hang-up ends the conversation.
#include "platform/dde.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ipcdir.h"
#include "platform/kernel.h"

namespace {

// Carries DDE execute commands between processes, with a socket file standing for a registered
// service and a connected stream for a conversation. A server registers a name and then has to
// keep calling dde_dispatch, which accepts connections, reads requests and runs the instance's
// callback; a client connects and blocks until its execute is answered. Instances own the interned
// strings and the conversations, and g_lock guards both. The lock is dropped around callbacks and
// client waits, so code that takes it again must look up its instance or conversation afresh
// before touching it.
enum : uint8_t { kConnect = 1, kConnectAnswer = 2, kExecute = 3, kExecuteAnswer = 4 };
// 16 << 20 is 16,777,216 bytes. The receiver compares a frame's announced length with it before
// allocating, so a corrupt header cannot ask for gigabytes.
constexpr uint32_t kMaxMessage = 16u << 20;
constexpr DWORD kConnectWaitMs = 5000;
constexpr uint32_t kHszMagic = 0x5A534848, kConvMagic = 0x564E4F43, kDataMagic = 0x41544144;

// An interned string with a reference count. Create calls, conversations and the registered
// service hold references of their own, and the last release deletes it.
struct Hsz {
    uint32_t magic = kHszMagic;
    // Id of the owning instance, compared when a handle is freed.
    DWORD inst;
    std::string text;
    unsigned refs = 1;
};

struct Instance;
// One end of a conversation. It owns its descriptor and one reference on each of its two strings,
// given up in close_conv. Its handle is valid as long as it stands in its instance's convs list.
struct Conv {
    uint32_t magic = kConvMagic;
    Instance* inst;
    int fd;
    // True for the accepting end. dde_dispatch polls only such ends, and only the other kind may
    // send an execute.
    bool server;
    Hsz* service;
    Hsz* topic;
    // Number of the last execute sent. The answer repeats it, which tells a late answer from the
    // current one.
    uint32_t seq = 0;
};

// Execute payload shown to the callback as a data handle. dde_dispatch keeps it on its stack, so
// the handle is good only during that callback.
struct Data {
    uint32_t magic = kDataMagic;
    std::string bytes;
};

struct Instance {
    DWORD id;
    PFNCALLBACK callback;
    DWORD commands;
    UINT lastError = 0;
    std::vector<Hsz*> strings;
    std::vector<Conv*> convs;
    // -1 while no service is registered. It is set together with service and reset together with
    // it in stop_listening.
    int listenFd = -1;
    std::string listenPath;
    Hsz* service = nullptr;
};

// Guards the instance map and what hangs from it; the helpers below that touch an instance expect
// it to be held. It is not recursive, so a callback that calls into this API must run with it
// released.
std::mutex g_lock;
std::map<DWORD, Instance*> g_instances;
// Starts at 1 because a zero in the caller's variable means that it has no instance yet.
DWORD g_nextId = 1;

bool iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

Instance* find_instance(DWORD id) {
    auto it = g_instances.find(id);
    return it == g_instances.end() ? nullptr : it->second;
}

Hsz* as_hsz(HSZ h) {
    auto* s = reinterpret_cast<Hsz*>(h);
    return s && s->magic == kHszMagic ? s : nullptr;
}

// Conversations are looked up among the live instances rather than trusted.
Conv* as_conv(HCONV h) {
    // Only pointers are compared, so a stale handle is not read while it is being searched for.
    for (auto& [id, inst] : g_instances)
        for (Conv* c : inst->convs)
            if (reinterpret_cast<HCONV>(c) == h) return c;
    return nullptr;
}

// Hands the caller one reference. Case is ignored: "Excel" and then "EXCEL" give the same object
// with refs 2, and its text stays "Excel".
Hsz* intern(Instance* inst, const std::string& text) {
    for (Hsz* s : inst->strings)
        if (iequal(s->text, text)) {
            ++s->refs;
            return s;
        }
    Hsz* s = new Hsz{kHszMagic, inst->id, text, 1};
    inst->strings.push_back(s);
    return s;
}

// Drops one reference and accepts null. With refs 2 the count falls to 1 and the string stays;
// with refs 1 it reaches 0 and the string leaves the instance's list before deletion, so
// DdeUninitialize does not delete it again.
void release(Instance* inst, Hsz* s) {
    if (!s || --s->refs) return;
    for (size_t i = 0; i < inst->strings.size(); ++i)
        if (inst->strings[i] == s) inst->strings.erase(inst->strings.begin() + long(i));
    s->magic = 0;
    delete s;
}

std::string upper(std::string s) {
    for (auto& c : s)
        c = char(std::toupper((unsigned char)c));
    return s;
}

// The socket path for a service; false when it would not fit an address.
bool service_address(const std::string& service, sockaddr_un* addr, std::string* path) {
    std::string dir = platform::ipc_dir() + "/dde";
    ::mkdir(dir.c_str(), 0700);
    // Upper case makes socket names ignore case just as intern does, and replacing slashes keeps
    // the name a single path component: "a/b" becomes "A_B".
    std::string name = upper(service);
    for (auto& c : name)
        if (c == '/' || c == 0) c = '_';
    *path = dir + "/" + name;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // The terminator needs a byte too, so a path exactly as long as sun_path is already refused.
    if (path->size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path->c_str(), path->size() + 1);
    return true;
}

// Steady time, so that setting the system clock neither stretches nor cuts a deadline.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Builds header and payload as one buffer. A 6-byte execute answer starts with the bytes 06 00 00
// 00 04.
bool send_message(int fd, uint8_t kind, const std::string& payload) {
    std::string frame(5, '\0');
    uint32_t n = uint32_t(payload.size());
    for (int i = 0; i < 4; ++i)
        frame[size_t(i)] = char((n >> (8 * i)) & 0xFF);
    frame[4] = char(kind);
    frame += payload;
    size_t off = 0;
    while (off < frame.size()) {
        // send may accept only part of the frame, so the loop resumes at off. MSG_NOSIGNAL turns a
        // closed peer into a failed call instead of a SIGPIPE that would end the process.
        ssize_t w = ::send(fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        off += size_t(w);
    }
    return true;
}

// Reads exactly n bytes before the deadline: 1 done, 0 time-out, -1 hang-up.
int read_exact(int fd, char* buf, size_t n, long long deadline) {
    size_t got = 0;
    while (got < n) {
        long long left = deadline - now_ms();
        // A deadline already passed still polls once with no wait, so bytes that have arrived are
        // read even when the caller gives the current time.
        if (left < 0) left = 0;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return 0;
        if (r < 0) return -1;
        ssize_t k = ::recv(fd, buf + got, n - got, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return -1;
        got += size_t(k);
    }
    return 1;
}

int receive_message(int fd, long long deadline, uint8_t* kind, std::string* payload) {
    char head[5];
    int r = read_exact(fd, head, 5, deadline);
    if (r <= 0) return r;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= uint32_t((unsigned char)head[i]) << (8 * i);
    // An oversized frame is reported like a hang-up, since its payload is left unread and the next
    // header could not be found.
    if (n > kMaxMessage) return -1;
    payload->assign(n, '\0');
    // Once a frame has begun its remainder follows at once; allow a second.
    r = read_exact(fd, payload->data(), n, std::max(deadline, now_ms() + 1000));
    // A time-out inside the payload becomes -1 rather than 0: the header is already consumed, and
    // a retry would take payload bytes for a new header.
    if (r <= 0) return -1;
    *kind = uint8_t(head[4]);
    return 1;
}

void put_u32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& s, uint16_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
// The caller must have checked that four bytes exist at this offset. Going through unsigned char
// stops bytes of 0x80 and above from sign-extending over the higher ones.
uint32_t get_u32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t((unsigned char)s[at + size_t(i)]) << (8 * i);
    return v;
}
uint16_t get_u16(const std::string& s, size_t at) {
    return uint16_t((unsigned char)s[at] | ((unsigned char)s[at + 1] << 8));
}

// Takes the conversation off the list, closes its socket, gives back its strings and frees it; c
// must not be used afterwards.
void close_conv(Instance* inst, Conv* c) {
    for (size_t i = 0; i < inst->convs.size(); ++i)
        if (inst->convs[i] == c) inst->convs.erase(inst->convs.begin() + long(i));
    ::close(c->fd);
    release(inst, c->service);
    release(inst, c->topic);
    c->magic = 0;
    delete c;
}

// Does nothing when no service is registered. Removing the socket file stops new connections,
// while conversations already accepted stay open.
void stop_listening(Instance* inst) {
    if (inst->listenFd < 0) return;
    ::close(inst->listenFd);
    ::unlink(inst->listenPath.c_str());
    inst->listenFd = -1;
    release(inst, inst->service);
    inst->service = nullptr;
}

} // namespace

extern "C" UINT WINAPI DdeInitializeA(LPDWORD instance, PFNCALLBACK callback, DWORD commands,
                                      DWORD) {
    if (!instance || !callback) return DMLERR_INVALIDPARAMETER;
    std::lock_guard<std::mutex> g(g_lock);
    if (*instance != 0) return DMLERR_INVALIDPARAMETER; // re-initialisation is not offered
    auto* inst = new Instance{};
    inst->id = g_nextId++;
    inst->callback = callback;
    inst->commands = commands;
    g_instances[inst->id] = inst;
    *instance = inst->id;
    return DMLERR_NO_ERROR;
}

extern "C" BOOL WINAPI DdeUninitialize(DWORD instance) {
    std::lock_guard<std::mutex> g(g_lock);
    Instance* inst = find_instance(instance);
    if (!inst) return FALSE;
    // Conversations and service go before the strings because closing them releases references
    // through the strings list. What is left there afterwards was never freed by the application.
    // Each close_conv shortens convs, which ends the loop.
    while (!inst->convs.empty())
        close_conv(inst, inst->convs.back());
    stop_listening(inst);
    for (Hsz* s : inst->strings) {
        s->magic = 0;
        delete s;
    }
    g_instances.erase(instance);
    delete inst;
    return TRUE;
}

extern "C" UINT WINAPI DdeGetLastError(DWORD instance) {
    std::lock_guard<std::mutex> g(g_lock);
    Instance* inst = find_instance(instance);
    if (!inst) return DMLERR_DLL_NOT_INITIALIZED;
    // Reading clears the code, so a second call reports no error until something fails again.
    UINT e = inst->lastError;
    inst->lastError = 0;
    return e;
}

extern "C" HSZ WINAPI DdeCreateStringHandleA(DWORD instance, LPCSTR text, int) {
    std::lock_guard<std::mutex> g(g_lock);
    Instance* inst = find_instance(instance);
    if (!inst) return nullptr;
    if (!text || !*text) {
        inst->lastError = DMLERR_INVALIDPARAMETER;
        return nullptr;
    }
    return reinterpret_cast<HSZ>(intern(inst, text));
}

extern "C" BOOL WINAPI DdeFreeStringHandle(DWORD instance, HSZ hsz) {
    std::lock_guard<std::mutex> g(g_lock);
    Instance* inst = find_instance(instance);
    Hsz* s = as_hsz(hsz);
    // A handle can be freed only through the instance that created it; another id leaves the count
    // alone.
    if (!inst || !s || s->inst != instance) return FALSE;
    release(inst, s);
    return TRUE;
}

extern "C" DWORD WINAPI DdeQueryStringA(DWORD instance, HSZ hsz, LPSTR buf, DWORD size, int) {
    std::lock_guard<std::mutex> g(g_lock);
    Hsz* s = as_hsz(hsz);
    if (!find_instance(instance) || !s) return 0;
    // The length leaves out the terminator, so the caller has to allocate one byte more.
    if (!buf) return DWORD(s->text.size());
    if (size == 0) return 0;
    // One byte is reserved for the terminator: "Excel" with size 4 copies "Exc" and returns 3.
    DWORD n = std::min<DWORD>(DWORD(s->text.size()), size - 1);
    std::memcpy(buf, s->text.data(), n);
    buf[n] = 0;
    return n;
}

extern "C" int WINAPI DdeCmpStringHandles(HSZ a, HSZ b) {
    std::lock_guard<std::mutex> g(g_lock);
    Hsz* x = as_hsz(a);
    Hsz* y = as_hsz(b);
    // An invalid handle sorts before a valid one, and two invalid ones compare equal.
    if (!x || !y) return x == y ? 0 : (x ? 1 : -1);
    int c = strcasecmp(x->text.c_str(), y->text.c_str());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Connects to the service's socket, sends the topic and waits for a one-byte acceptance. The
// server has to be dispatching during that wait, which may happen on another thread of this
// process.
extern "C" HCONV WINAPI DdeConnect(DWORD instance, HSZ service, HSZ topic, PCONVCONTEXT) {
    std::unique_lock<std::mutex> g(g_lock);
    Instance* inst = find_instance(instance);
    if (!inst) return nullptr;
    Hsz* svc = as_hsz(service);
    Hsz* top = as_hsz(topic);
    if (!svc || !top) {
        inst->lastError = DMLERR_INVALIDPARAMETER;
        return nullptr;
    }
    // The texts are copied so that the handshake can run unlocked without reading the string
    // objects.
    std::string serviceText = svc->text, topicText = top->text;
    g.unlock();
    sockaddr_un addr;
    std::string path;
    int fd = -1;
    if (service_address(serviceText, &addr, &path)) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    uint8_t kind = 0;
    std::string answer;
    // The chain stops at the first step that fails, so a missing server, a refusal and a time-out
    // all end as DMLERR_NO_CONV_ESTABLISHED.
    bool ok = fd >= 0 && send_message(fd, kConnect, topicText) &&
              receive_message(fd, now_ms() + kConnectWaitMs, &kind, &answer) == 1 &&
              kind == kConnectAnswer && answer == std::string(1, '\1');
    g.lock();
    inst = find_instance(instance);
    if (!ok || !inst || !as_hsz(service) || !as_hsz(topic)) {
        if (fd >= 0) ::close(fd);
        if (inst) inst->lastError = DMLERR_NO_CONV_ESTABLISHED;
        return nullptr;
    }
    // The conversation takes references of its own, so the caller may free its two handles once
    // connected.
    ++svc->refs;
    ++top->refs;
    auto* c = new Conv{kConvMagic, inst, fd, false, svc, top, 0};
    inst->convs.push_back(c);
    return reinterpret_cast<HCONV>(c);
}

extern "C" BOOL WINAPI DdeDisconnect(HCONV conv) {
    std::lock_guard<std::mutex> g(g_lock);
    Conv* c = as_conv(conv);
    if (!c) return FALSE;
    close_conv(c->inst, c);
    return TRUE;
}

// Sends one execute from the client end and waits for the matching answer. Success returns 1, a
// mere non-null marker and not a data handle; null means that the reason is in the last error.
extern "C" HDDEDATA WINAPI DdeClientTransaction(LPBYTE data, DWORD size, HCONV conv, HSZ,
                                                UINT format, UINT type, DWORD timeoutMs,
                                                LPDWORD result) {
    std::unique_lock<std::mutex> g(g_lock);
    Conv* c = as_conv(conv);
    if (!c) return nullptr;
    // The id is kept, not the pointer, because the instance may be gone by the time finish records
    // an error.
    DWORD instance = c->inst->id;
    if (result) *result = 0;
    if (type != XTYP_EXECUTE || !data || c->server || timeoutMs == 0xFFFFFFFFu) {
        c->inst->lastError = DMLERR_INVALIDPARAMETER;
        return nullptr;
    }
    uint32_t seq = ++c->seq;
    int fd = c->fd;
    // The wait runs unlocked, so a server in this process can answer meanwhile.
    g.unlock();
    auto finish = [&](UINT error) -> HDDEDATA {
        std::lock_guard<std::mutex> again(g_lock);
        if (Instance* inst = find_instance(instance)) inst->lastError = error;
        return nullptr;
    };
    std::string msg;
    put_u32(msg, seq);
    put_u16(msg, uint16_t(format));
    msg.append(reinterpret_cast<const char*>(data), size);
    if (!send_message(fd, kExecute, msg)) return finish(DMLERR_NO_CONV_ESTABLISHED);
    long long deadline = now_ms() + timeoutMs;
    for (;;) {
        uint8_t kind = 0;
        std::string answer;
        int r = receive_message(fd, deadline, &kind, &answer);
        if (r == 0) return finish(DMLERR_EXECACKTIMEOUT);
        if (r < 0) return finish(DMLERR_NO_CONV_ESTABLISHED);
        // An answer needs four bytes of sequence and two of flags. If execute 1 timed out and
        // execute 2 is waiting, the answer to 1 is dropped here and the wait continues towards the
        // unchanged deadline.
        if (kind != kExecuteAnswer || answer.size() < 6 || get_u32(answer, 0) != seq)
            continue; // the answer to an execute that already timed out
        uint16_t flags = get_u16(answer, 4);
        // The flags are stored for refused executes too, so the caller can inspect them after a
        // null return.
        if (result) *result = flags;
        if (flags & DDE_FACK) return reinterpret_cast<HDDEDATA>(uintptr_t(1));
        return finish((flags & DDE_FBUSY) ? DMLERR_BUSY : DMLERR_NOTPROCESSED);
    }
}

// Registers or withdraws the one service an instance can offer. Unregistering wins when both flags
// are set, ignores the service handle and succeeds even if nothing was registered.
extern "C" HDDEDATA WINAPI DdeNameService(DWORD instance, HSZ service, HSZ, UINT command) {
    std::lock_guard<std::mutex> g(g_lock);
    Instance* inst = find_instance(instance);
    if (!inst) return nullptr;
    if (command & DNS_UNREGISTER) {
        stop_listening(inst);
        return reinterpret_cast<HDDEDATA>(uintptr_t(1));
    }
    Hsz* svc = as_hsz(service);
    if (!(command & DNS_REGISTER) || !svc || (inst->commands & APPCMD_CLIENTONLY) ||
        inst->listenFd >= 0) {
        inst->lastError =
            (inst->commands & APPCMD_CLIENTONLY) ? DMLERR_DLL_USAGE : DMLERR_INVALIDPARAMETER;
        return nullptr;
    }
    sockaddr_un addr;
    std::string path;
    if (!service_address(svc->text, &addr, &path)) {
        inst->lastError = DMLERR_SYS_ERROR;
        return nullptr;
    }
    // A socket file left by a server that died is taken over; a live one is not.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live =
        probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    if (live) {
        inst->lastError = DMLERR_DLL_USAGE;
        return nullptr;
    }
    ::unlink(path.c_str());
    // bind refuses a path that already exists, which is why the old socket file is removed first.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0) {
        if (fd >= 0) ::close(fd);
        inst->lastError = DMLERR_SYS_ERROR;
        return nullptr;
    }
    inst->listenFd = fd;
    inst->listenPath = path;
    // Keeps the name alive after the caller frees its handle; stop_listening gives this reference
    // back.
    ++svc->refs;
    inst->service = svc;
    return reinterpret_cast<HDDEDATA>(uintptr_t(1));
}

// Copies from offset onwards, or returns the remaining size when buf is null. With 10 bytes,
// offset 4 and size 20, it copies and returns 6.
extern "C" DWORD WINAPI DdeGetData(HDDEDATA data, LPBYTE buf, DWORD size, DWORD offset) {
    auto* d = reinterpret_cast<Data*>(data);
    if (!d || d->magic != kDataMagic || offset > d->bytes.size()) return 0;
    DWORD avail = DWORD(d->bytes.size()) - offset;
    if (!buf) return avail;
    DWORD n = std::min(avail, size);
    std::memcpy(buf, d->bytes.data() + offset, n);
    return n;
}

// Gives a pointer into the block itself, not a copy, so it lasts no longer than the data handle.
extern "C" LPBYTE WINAPI DdeAccessData(HDDEDATA data, LPDWORD size) {
    auto* d = reinterpret_cast<Data*>(data);
    if (!d || d->magic != kDataMagic) return nullptr;
    if (size) *size = DWORD(d->bytes.size());
    return reinterpret_cast<LPBYTE>(d->bytes.data());
}

// Access pins nothing, so there is nothing to undo and only the handle is checked.
extern "C" BOOL WINAPI DdeUnaccessData(HDDEDATA data) {
    auto* d = reinterpret_cast<Data*>(data);
    return d && d->magic == kDataMagic;
}

namespace platform {

// Polls once and serves at most one connection or message per ready socket. Returns how many were
// handled, 0 when nothing became ready and -1 for an unknown instance.
int dde_dispatch(DWORD instance, DWORD timeoutMs) {
    std::unique_lock<std::mutex> g(g_lock);
    Instance* inst = find_instance(instance);
    if (!inst) return -1;
    std::vector<pollfd> fds;
    // Runs parallel to fds; a null owner marks the listening socket.
    std::vector<Conv*> owners;
    if (inst->listenFd >= 0) {
        fds.push_back({inst->listenFd, POLLIN, 0});
        owners.push_back(nullptr);
    }
    // Client ends are left out because DdeClientTransaction reads their answers itself.
    for (Conv* c : inst->convs)
        if (c->server) {
            fds.push_back({c->fd, POLLIN, 0});
            owners.push_back(c);
        }
    g.unlock();
    // With nothing to poll, a short sleep keeps a calling loop from spinning. A time-out of 250 is
    // cut to 100 ms, so a service registered meanwhile is soon picked up by the next call.
    if (fds.empty()) {
        ::usleep(useconds_t(std::min<DWORD>(timeoutMs, 100)) * 1000);
        return 0;
    }
    int r = ::poll(fds.data(), fds.size(), int(timeoutMs));
    if (r <= 0) return 0;
    int handled = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        // Hang-ups and errors also show up in revents and reach the disconnect branch through a
        // failed read.
        if (!fds[i].revents) continue;
        g.lock();
        inst = find_instance(instance);
        if (!inst) return handled;
        PFNCALLBACK cb = inst->callback;
        if (!owners[i]) {
            int fd = ::accept4(inst->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                g.unlock();
                continue;
            }
            uint8_t kind = 0;
            std::string topicText;
            if (receive_message(fd, now_ms() + kConnectWaitMs, &kind, &topicText) != 1 ||
                kind != kConnect) {
                ::close(fd);
                g.unlock();
                continue;
            }
            // The topic's reference comes from intern and the service's is added below. An
            // accepted conversation takes both over; a refusal releases both.
            Hsz* topic = intern(inst, topicText);
            Hsz* service = inst->service;
            ++service->refs;
            // This flag refuses without asking the callback, but the client still gets its answer
            // and need not wait for a time-out.
            bool refuse = inst->commands & CBF_FAIL_CONNECTIONS;
            g.unlock();
            bool accept = !refuse && cb(XTYP_CONNECT, 0, nullptr, reinterpret_cast<HSZ>(topic),
                                        reinterpret_cast<HSZ>(service), nullptr, 0, 0) != nullptr;
            g.lock();
            inst = find_instance(instance);
            // If the callback uninitialised the instance, topic and service were deleted with it,
            // so only the descriptor remains to be closed.
            if (!inst) {
                ::close(fd);
                return handled + 1;
            }
            send_message(fd, kConnectAnswer, std::string(1, accept ? '\1' : '\0'));
            if (!accept) {
                ::close(fd);
                release(inst, topic);
                release(inst, service);
                g.unlock();
                ++handled;
                continue;
            }
            auto* c = new Conv{kConvMagic, inst, fd, true, service, topic, 0};
            // Listed before the confirm callback runs, so that the callback can already use the
            // handle.
            inst->convs.push_back(c);
            bool confirm = !(inst->commands & CBF_SKIP_CONNECT_CONFIRMS);
            g.unlock();
            if (confirm)
                cb(XTYP_CONNECT_CONFIRM, 0, reinterpret_cast<HCONV>(c),
                   reinterpret_cast<HSZ>(topic), reinterpret_cast<HSZ>(service), nullptr, 0, 0);
            ++handled;
            continue;
        }
        Conv* c = owners[i];
        // A callback run earlier in this round may have closed the conversation after it was
        // polled.
        if (!as_conv(reinterpret_cast<HCONV>(c))) {
            g.unlock();
            continue;
        }
        uint8_t kind = 0;
        std::string msg;
        int got = receive_message(c->fd, now_ms(), &kind, &msg);
        if (got < 0) {
            bool notify = !(inst->commands & CBF_SKIP_DISCONNECTS);
            HSZ topic = reinterpret_cast<HSZ>(c->topic);
            // The conversation stays open during the callback so that its handle still works
            // there. It is closed afterwards, unless the callback has already done so.
            if (notify) {
                g.unlock();
                cb(XTYP_DISCONNECT, 0, reinterpret_cast<HCONV>(c), topic, nullptr, nullptr, 0, 0);
                g.lock();
            }
            if (find_instance(instance) && as_conv(reinterpret_cast<HCONV>(c))) close_conv(inst, c);
            g.unlock();
            ++handled;
            continue;
        }
        if (got == 0 || kind != kExecute || msg.size() < 6) {
            g.unlock();
            continue;
        }
        uint32_t seq = get_u32(msg, 0);
        UINT format = get_u16(msg, 4);
        Data d;
        // Bytes 0 to 3 hold the sequence and 4 to 5 the format, so data starts at 6 and may be
        // empty.
        d.bytes = msg.substr(6);
        HSZ topic = reinterpret_cast<HSZ>(c->topic);
        bool refuse = inst->commands & CBF_FAIL_EXECUTES;
        int fd = c->fd;
        g.unlock();
        HDDEDATA res = refuse ? nullptr
                              : cb(XTYP_EXECUTE, format, reinterpret_cast<HCONV>(c), topic, nullptr,
                                   reinterpret_cast<HDDEDATA>(&d), 0, 0);
        d.magic = 0;
        std::string answer;
        put_u32(answer, seq);
        // The callback's result is read as flags, of which the low 16 bits travel. 0x8000 goes out
        // as 00 80; a refused execute sends 0, which the client reports as DMLERR_NOTPROCESSED.
        put_u16(answer, uint16_t(reinterpret_cast<uintptr_t>(res) & 0xFFFF));
        g.lock();
        // The callback may have closed the conversation, and then fd is no longer its socket.
        if (as_conv(reinterpret_cast<HCONV>(c))) send_message(fd, kExecuteAnswer, answer);
        g.unlock();
        ++handled;
    }
    return handled;
}

} // namespace platform
