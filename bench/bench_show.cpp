/* How long a show of a full 512 KiB ring file takes: open, seals, index,
   and the walks per component and data type, with output thrown away. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "plog_err_msg.h"
#include "tools/common/plog_image.h"

namespace
{

// Fills a ring file in a fresh temporary directory and points the process at it; the caller
// removes the directory. uuids is a divisor, so it must not be 0.
std::string make_store(uint32_t uuids)
{
    char tmpl[] = "/tmp/plog-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    plog::image::Ring ring(0x80000);
    // At about 38 bytes an entry (20 header, 17 text, 1 NUL) this comes to some 1.5 MB, nearly
    // three times the ring, so the file ends up full.
    for (uint32_t i = 0; i < 40000; ++i)
        ring.append(plog::image::text_entry(static_cast<uint16_t>(300 + i % uuids),
                                            "bench entry " + std::to_string(i), 1700000000 + i));
    plog::image::write_file(dir + "/plog.log", ring.bytes());
    plog_store_dir_set(dir.c_str());
    setenv("RTQ_SOCKET_DIR", dir.c_str(), 1);
    return dir;
}

void show(benchmark::State &state, uint16_t uuid)
{
    const std::string dir = make_store(static_cast<uint32_t>(state.range(0)));
    // Text already buffered must go out before the descriptor is swapped, or it would land in
    // /dev/null.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    const uint16_t ft = PLOG_FT_MISC, dt = 0;
    const uint8_t tag = 0;
    const uint32_t limit = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            plog_show_file_type(nullptr, nullptr, &ft, nullptr, 0, &uuid, &dt, &tag, &limit));
    // Flushed while stdout is still /dev/null, or the show's buffered tail would reach the real
    // output.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null_fd);
    std::filesystem::remove_all(dir);
}

void BM_ShowAll(benchmark::State &state)
{
    show(state, 0);
}
// With Arg(8) the uuids run from 300 to 307, so 300 matches one appended entry in eight.
void BM_ShowOneUuid(benchmark::State &state)
{
    show(state, 300);
}

BENCHMARK(BM_ShowAll)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowOneUuid)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
