/*
 * Runs a fuzz target without a fuzzing engine, as a plain test: over its
 * seeds, the files named on the command line, and a fixed set of damaged
 * variants of every seed (flipped bytes, cut files, offsets pointed at the
 * edges of the file, flips re-sealed as the fuzzer's mutator does), so that
 * the suite replays the corpus under the sanitizers on every run. Also
 * writes what a fuzzing run starts from: the seeds, the dictionary and the
 * largest input.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"

#ifndef PLOG_FUZZ_TARGET_NAME
#error "PLOG_FUZZ_TARGET_NAME names the seed set"
#endif

namespace
{

using Bytes = std::vector<uint8_t>;

void run(const Bytes &b)
{
    LLVMFuzzerTestOneInput(b.data(), b.size());
}

void put_be32(Bytes &b, size_t off, uint32_t v)
{
    if (off + 4 <= b.size())
        for (int i = 0; i < 4; ++i)
            b[off + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<Bytes> inputs = plog::fuzz::seeds_for(PLOG_FUZZ_TARGET_NAME);
    /* --dictionary FILE: the target's libFuzzer dictionary. */
    if (argc == 3 && std::strcmp(argv[1], "--dictionary") == 0) {
        std::ofstream f(argv[2]);
        f << plog::fuzz::dictionary_for(PLOG_FUZZ_TARGET_NAME);
        return f ? 0 : 1;
    }
    /* --max-len: the largest input the target takes. */
    if (argc == 2 && std::strcmp(argv[1], "--max-len") == 0) {
        printf("%zu\n", plog::fuzz::max_len_for(PLOG_FUZZ_TARGET_NAME));
        return 0;
    }
    /* --write-seeds DIR: the seeds as files, the start of a libFuzzer corpus. */
    if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            std::ofstream f(std::string(argv[2]) + "/seed-" + std::to_string(i), std::ios::binary);
            f.write(reinterpret_cast<const char *>(inputs[i].data()),
                    static_cast<std::streamsize>(inputs[i].size()));
            if (!f)
                return 1;
        }
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    const plog::fuzz::Shape shape = plog::fuzz::shape_of(PLOG_FUZZ_TARGET_NAME);
    const bool control = shape == plog::fuzz::Shape::ring || shape == plog::fuzz::Shape::klog ||
                         shape == plog::fuzz::Shape::hwlog;
    const size_t file_at = control ? plog::fuzz::kControlSize : 0;
    std::mt19937 rng(12345);
    size_t runs = 0;
    for (const Bytes &seed : inputs) {
        run(seed);
        ++runs;
        for (size_t cut : {size_t{0}, size_t{19}, size_t{39}, size_t{41}, size_t{101},
                           seed.size() / 2, seed.size() - 1}) {
            if (cut < seed.size()) {
                run(Bytes(seed.begin(), seed.begin() + static_cast<long>(cut)));
                ++runs;
            }
        }
        /* The ring offsets at 8, 12 and 16 of the file, pointed at the edges. */
        const uint32_t edges[] = {0,
                                  1,
                                  19,
                                  20,
                                  21,
                                  static_cast<uint32_t>(seed.size() - file_at - 20),
                                  static_cast<uint32_t>(seed.size() - file_at - 1),
                                  static_cast<uint32_t>(seed.size() - file_at),
                                  static_cast<uint32_t>(seed.size() - file_at + 1),
                                  0xFFFFFFFFu};
        for (size_t field : {8u, 12u, 16u}) {
            for (uint32_t v : edges) {
                Bytes b = seed;
                put_be32(b, file_at + field, v);
                run(b);
                ++runs;
            }
        }
        /* Flips spread over the seeds so that a target's replay stays short,
           fewer on the largest files. */
        const size_t flips_per_seed =
            seed.size() > 0x10000 ? 20 : std::min<size_t>(2000, 6000 / inputs.size());
        for (size_t i = 0; i < flips_per_seed && !seed.empty(); ++i) {
            Bytes b = seed;
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < flips; ++k)
                b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            if (i % 2 == 1)
                plog::fuzz::reseal(shape, b.data(), b.size());
            run(b);
            ++runs;
        }
    }
    fprintf(stderr, "%s: %zu inputs replayed\n", PLOG_FUZZ_TARGET_NAME, runs);
    return 0;
}
