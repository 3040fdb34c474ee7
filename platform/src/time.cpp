// Clock, sleeping and thread identity.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "internal.h"

namespace {
// Turns broken-down time into SYSTEMTIME for both clock readers, which differ only in using local
// time or UTC. The tm fields count years from 1900 and months from 0, hence the offsets.
void fill(SYSTEMTIME* st, const struct tm& t, long nsec) {
    st->wYear = WORD(t.tm_year + 1900);
    st->wMonth = WORD(t.tm_mon + 1);
    st->wDayOfWeek = WORD(t.tm_wday);
    st->wDay = WORD(t.tm_mday);
    st->wHour = WORD(t.tm_hour);
    st->wMinute = WORD(t.tm_min);
    st->wSecond = WORD(t.tm_sec);
    st->wMilliseconds = WORD(nsec / 1000000);
}
} // namespace

extern "C" void WINAPI GetLocalTime(SYSTEMTIME* st) {
    if (!st) return;
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t {};
    localtime_r(&ts.tv_sec, &t);
    fill(st, t, ts.tv_nsec);
}

extern "C" void WINAPI GetSystemTime(SYSTEMTIME* st) {
    if (!st) return;
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t {};
    gmtime_r(&ts.tv_sec, &t);
    fill(st, t, ts.tv_nsec);
}

// Monotonic, so setting the clock does not disturb intervals. The cast keeps the low 32 bits, so
// the count wraps after about 49.7 days.
extern "C" DWORD WINAPI GetTickCount(void) {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return DWORD(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

extern "C" void WINAPI Sleep(DWORD ms) {
    struct timespec ts {};
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = long(ms % 1000) * 1000000L;
    // When a signal interrupts it, nanosleep stores the time left in ts, so the loop sleeps only
    // the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// The kernel's thread id is never 0, which lets the mutex code use owner 0 for free.
extern "C" DWORD WINAPI GetCurrentThreadId(void) { return DWORD(::syscall(SYS_gettid)); }
extern "C" DWORD WINAPI GetCurrentProcessId(void) { return DWORD(::getpid()); }
