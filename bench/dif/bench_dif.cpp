// DIF import speed: a 1,000,000-cell file imported into the token stream,
// against reading the same file line by line through the same stream services
// (the floor any line-based reader meets). Prints both times and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "convhost/host.h"

using namespace convhost;
using Clock = std::chrono::steady_clock;

namespace {

// Times the import of a generated DIF file against a plain byte-to-line loop over the same open
// stream. main writes the file once, loads the driver and opens one handle; the timed jobs share
// that handle, so each rewinds it before reading. The import is timed in two forms, first with the
// table model switched off, then with that option left at its default. The status and token count
// of the first form decide whether the times are printed.
constexpr int kRows = 100000, kColumns = 10; // 1,000,000 cells

// A row takes 2 lines for its BOT mark and 2 per cell, with text in even columns and numbers in
// odd ones: row 3000, column 1 gives 111001 % 100000, written as 11001.25. The stream closes on
// return, so the file is complete before main opens it.
std::string make_file(const std::filesystem::path& path) {
    std::ofstream f(path, std::ios::binary);
    f << "TABLE\r\n0,1\r\n\"bench\"\r\nVECTORS\r\n0," << kColumns << "\r\n\"\"\r\nTUPLES\r\n0,"
      << kRows << "\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n";
    for (int r = 0; r < kRows; ++r) {
        f << "-1,0\r\nBOT\r\n";
        for (int c = 0; c < kColumns; ++c) {
            if (c % 2)
                f << "0," << (r * 37 + c) % 100000 << ".25\r\nV\r\n";
            else
                f << "1,0\r\n\"item " << r << " col " << c << "\"\r\n";
        }
    }
    f << "-1,0\r\nEOD\r\n";
    return path.string();
}

// Lines as a line-based parser would take them: bytes up to LF into a buffer.
uint64_t read_lines(CvtHandle h) {
    const CvtServices& s = host_services();
    s.SetPos(h, 0, 1);
    uint8_t line[256];
    uint64_t lines = 0, kept = 0;
    size_t n = 0;
    uint8_t b = 0;
    while (s.ReadByte(h, &b) == CVT_OK) {
        if (b == '\n') {
            ++lines;
            kept += n;
            n = 0;
        } else if (b != '\r' && n < sizeof line) {
            // Bytes of a line beyond the buffer's 256 are dropped, and text after the last LF is
            // not counted as a line.
            line[n++] = b;
        }
    }
    return kept ? lines : 0;
}

// Keeps the shortest run, since other load on the machine lengthens a run. With no runs it would
// return 1e30, so main raises the count to at least 1.
template <class F> double best_of(int runs, F f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    auto path = std::filesystem::temp_directory_path() / "bench_dif_1m.dif";
    make_file(path);
    std::string err;
    auto driver = Driver::load("difconv", &err);
    if (!driver) {
        std::fprintf(stderr, "bench_dif: %s\n", err.c_str());
        return 2;
    }
    CvtHandle in = 0;
    if (open_file(path.string(), &in) != CVT_OK) {
        std::fprintf(stderr, "bench_dif: cannot read %s\n", path.c_str());
        return 2;
    }

    uint64_t lines = 0, tokens = 0, chars = 0;
    CvtStatus status = 0;
    double tLines = best_of(runs, [&] { lines = read_lines(in); });
    double tImport = best_of(runs, [&] {
        HostOptions o;
        o.recordTokens = false;
        o.buildTable = false;
        Host host(o);
        host_services().SetPos(in, 0, 1);
        status = host.run_import(*driver, 800, in);
        tokens = host.token_count();
        chars = host.char_count();
    });
    double tTable = best_of(runs, [&] {
        HostOptions o;
        o.recordTokens = false;
        Host host(o);
        host_services().SetPos(in, 0, 1);
        host.run_import(*driver, 800, in);
    });
    close_stream(in);
    std::filesystem::remove(path);
    // 3 tokens per cell and 2 per row: 100000 * (10 * 3 + 2) = 3,200,000. Both values come from
    // the last run of the first import form.
    if (status != CVT_OK || tokens != uint64_t(kRows) * (kColumns * 3 + 2)) {
        std::fprintf(stderr, "bench_dif: import failed: status 0x%04X, %llu tokens\n", status,
                     (unsigned long long)tokens);
        return 1;
    }
    std::printf("dif import, %d cells, %llu lines, %llu tokens, %llu characters (best of %d)\n",
                kRows * kColumns, (unsigned long long)lines, (unsigned long long)tokens,
                (unsigned long long)chars, runs);
    std::printf("  line reader (floor)        %8.1f ms\n", tLines * 1e3);
    std::printf("  import into token stream   %8.1f ms   ratio %.2f\n", tImport * 1e3,
                tImport / tLines);
    std::printf("  import plus table model    %8.1f ms   ratio %.2f\n", tTable * 1e3,
                tTable / tLines);
    return 0;
}
