// The engine against SQLite on the same gallery-shaped workloads.
//
// Every workload runs once per side and round, each in a child process of
// its own (sides alternate which goes first), so both meet the same machine
// and each side's peak memory is its own. The system places the children
// unless --cpu N keeps the benchmark and both sides on processor N:
// processors of a machine need not be equally fast, and a side placed on a
// slower one alone carries the difference into its ratio. With several rounds (--rounds N)
// the round with the median ratio is shown, as this machine's speed drifts
// between runs. Prints a table and, for scripts, one line
// "ratio WORKLOAD VALUE" per workload (engine time / SQLite time).
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "workload.h"

namespace {

namespace fs = std::filesystem;

struct Measured {
    bench::Result result;
    long peakKb = 0;
};

// Runs one side's workload in a child; the child writes its result to a pipe.
Measured run_child(bool engine, char workload, const bench::Sizes& sizes, const fs::path& dir) {
    Measured m;
    fs::remove_all(dir);
    fs::create_directories(dir);
    int fds[2];
    if (pipe(fds) != 0) return m;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const bench::Result r = engine ? bench::engine_workload(workload, sizes, dir.string())
                                       : bench::sqlite_workload(workload, sizes, dir.string());
        const ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == ssize_t(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return m;
    }
    bench::Result r;
    const bool got = read(fds[0], &r, sizeof r) == ssize_t(sizeof r);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (got && WIFEXITED(status) && WEXITSTATUS(status) == 0) m.result = r;
    m.peakKb = usage.ru_maxrss;
    fs::remove_all(dir);
    return m;
}

const char* const DESCRIPTIONS[] = {
    "add records in one transaction", "add records, one transaction each",
    "list a folder's children by name", "read random records by number",
    "name-prefix and keyword searches", "delete half, then shrink the file",
    "write and read back pictures as blobs"};

// Keeps this process and the children it starts on processor cpu. False
// when that fails.
bool pin_to(int cpu) {
    if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) return false;
    std::fprintf(stderr, "bench: both sides run on processor %d\n", cpu);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int rounds = 1;
    int cpu = -1; // -1: wherever the system places each process
    std::string only = "abcdefg";
    fs::path base = fs::temp_directory_path() / ("bench_engine_vs_sqlite_" + std::to_string(getpid()));
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick")) quick = true;
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) base = argv[++i];
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--cpu") && i + 1 < argc) {
            const char* v = argv[++i];
            cpu = !std::strcmp(v, "any") ? -1 : std::atoi(v);
            if (std::strcmp(v, "any") && (cpu < 0 || (cpu == 0 && std::strcmp(v, "0")))) rounds = 0;
        } else rounds = 0;
        if (rounds < 1 || rounds > 99) {
            std::fprintf(stderr,
                         "usage: %s [--quick] [--only LETTERS] [--dir DIR] [--rounds 1-99] "
                         "[--cpu N|any]\n",
                         argv[0]);
            return 2;
        }
    }
    if (cpu >= 0 && !pin_to(cpu)) {
        std::fprintf(stderr, "bench: cannot keep both sides on one processor\n");
        return 2;
    }
    const bench::Sizes sizes = quick ? bench::quick_sizes() : bench::full_sizes();
    std::printf("%-3s %-40s %12s %12s %8s %11s %11s\n", "", "workload", "engine s", "sqlite s",
                "ratio", "engine KB", "sqlite KB");
    int failures = 0;
    std::string ratios;
    for (char w : only) {
        if (w < 'a' || w > 'g') continue;
        struct Round {
            Measured e, s;
            double ratio;
        };
        std::vector<Round> runs;
        long enginePeak = 0, sqlitePeak = 0;
        bool ok = true;
        for (int k = 0; k < rounds && ok; ++k) {
            Round r;
            const bool engineFirst = (w - 'a' + k) % 2 == 0;
            if (engineFirst) r.e = run_child(true, w, sizes, base / "engine");
            r.s = run_child(false, w, sizes, base / "sqlite");
            if (!engineFirst) r.e = run_child(true, w, sizes, base / "engine");
            ok = r.e.result.seconds >= 0 && r.s.result.seconds > 0;
            r.ratio = ok ? r.e.result.seconds / r.s.result.seconds : 0;
            enginePeak = std::max(enginePeak, r.e.peakKb);
            sqlitePeak = std::max(sqlitePeak, r.s.peakKb);
            runs.push_back(r);
        }
        // A failed round is the one shown; else the median by ratio.
        if (ok)
            std::sort(runs.begin(), runs.end(),
                      [](const Round& a, const Round& b) { return a.ratio < b.ratio; });
        const Round& shown = ok ? runs[runs.size() / 2] : runs.back();
        const Measured& e = shown.e;
        const Measured& s = shown.s;
        const double ratio = shown.ratio;
        std::printf("(%c) %-40s %12.3f %12.3f %8.2f %11ld %11ld", w, DESCRIPTIONS[w - 'a'],
                    e.result.seconds, s.result.seconds, ratio, enginePeak, sqlitePeak);
        for (const Round& r : runs)
            if (ok && r.e.result.found != r.s.result.found && w != 'f') {
                std::printf("  (found %llu vs %llu)", (unsigned long long)r.e.result.found,
                            (unsigned long long)r.s.result.found);
                break;
            }
        std::printf("\n");
        if (!ok) {
            ++failures;
            continue;
        }
        char line[64];
        std::snprintf(line, sizeof line, "ratio %c %.2f\n", w, ratio);
        ratios += line;
    }
    fs::remove_all(base);
    std::printf("%s", ratios.c_str());
    return failures ? 1 : 0;
}
