/* The threading contract of the public header, exercised at once: sixteen
   threads report platform lines and exceptions (half with a handle each,
   half sharing one) while another thread shows a file over and over and a
   third moves the store between two copies of it. Every message must reach
   the daemon's address (and, for exceptions, the supervisor's) whole and
   exactly once, and every show must print what a show alone prints. Run
   under ThreadSanitizer as well. */
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/plog_bytes.h"
#include "tests/report/report_fixture.h"

namespace
{

using namespace plog::test;

constexpr int kThreads = 16;
constexpr int kLinesPerThread = 150;
constexpr int kExceptionsPerThread = 50;
constexpr int kShows = 20;

/* Receives one message on an endpoint's handle. Not through
   Endpoint::recv, which sets the environment while the senders read it;
   the wait is the fixture's. */
std::optional<Received> receive(const Endpoint &at)
{
    rtq_desc_t desc{};
    const uint32_t opts[10] = {1};
    if (rtq_recv(at.handle(), &desc, opts) != 0)
        return std::nullopt;
    Received r;
    r.opcode = rtq_opc_get(&desc);
    const auto *p = static_cast<const uint8_t *>(rtq_payload_get(&desc));
    if (p != nullptr)
        r.bytes.assign(p, p + rtq_payload_len_get(&desc));
    rtq_drop(at.handle(), &desc);
    return r;
}

/* "t<thread> l<line> " padded with a thread-specific letter to a length
   that varies with the line, so that a torn or mixed message shows. */
std::string line_text(int thread, int line)
{
    std::string s = "t" + std::to_string(thread) + " l" + std::to_string(line) + " ";
    s.append(static_cast<size_t>(10 + (line * 37) % 300), static_cast<char>('a' + thread));
    return s;
}

plog_exception_t exception_of(int thread, int n)
{
    plog_exception_t rec{};
    plog::store_be32(&rec.ex_id, static_cast<uint32_t>(thread << 16 | n));
    plog::store_be32(&rec.dest_flags, PLOG_EXC_DEST_PLOG | PLOG_EXC_DEST_SUP);
    rec.severity = 3;
    snprintf(rec.text, sizeof rec.text, "exception %d of thread %d", n, thread);
    plog::store_be32(&rec.sec, 1700000000u + static_cast<uint32_t>(n));
    return rec;
}

class Concurrency : public ReportTest
{
  protected:
    Daemon daemon_;
    Supervisor sup_;
};

TEST_F(Concurrency, ReportsArriveWholeWhileAShowRuns)
{
    ASSERT_TRUE(daemon_.ok());
    ASSERT_TRUE(sup_.ok());
    /* The same platform ring in the store and in a second directory that a
       thread keeps switching to and back. */
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < 300; ++i)
        entries.push_back(
            text_entry(PLOG_UUID_PLATFORM, "shown line " + std::to_string(i), 1700000000u + i));
    const Bytes ring = ring_of(0x80000, entries).bytes();
    store_.write("platform.log", ring);
    const std::string other = store_.path("copy"); /* goes with the store */
    std::filesystem::create_directory(other);
    plog::image::write_file(other + "/platform.log", ring);

    const uint16_t ft = PLOG_FT_PLATFORM, uuid = 0, dt = 0;
    const uint8_t tag = 0;
    const uint32_t limit = 0;
    auto show = [&] {
        return plog_show_file_type(nullptr, nullptr, &ft, nullptr, 0, &uuid, &dt, &tag, &limit);
    };
    const std::string alone = capture_stdout([&] { EXPECT_EQ(show(), 0); });
    ASSERT_NE(alone.find("shown line 299"), std::string::npos);

    Sender shared;
    ASSERT_GE(shared.handle(), 0);
    std::atomic<int> failures{0};
    std::atomic<bool> reporting_done{false};
    std::vector<std::thread> reporters;
    for (int t = 0; t < kThreads; ++t)
        reporters.emplace_back([&, t] {
            Sender own;
            const int handle = t % 2 == 0 ? own.handle() : shared.handle();
            for (int i = 0; i < kLinesPerThread; ++i) {
                if (brik_platform_log(handle, "%s", line_text(t, i).c_str()) != 0)
                    ++failures;
                if (i % 3 == 0) {
                    plog_exception_t rec = exception_of(t, i / 3);
                    if (libplog_report_exception(handle, &rec) != 0)
                        ++failures;
                }
            }
        });
    std::thread mover([&] {
        for (int i = 0; !reporting_done; ++i) {
            plog_store_dir_set(i % 2 == 0 ? other.c_str() : store_.dir().c_str());
            std::this_thread::yield();
        }
        plog_store_dir_set(store_.dir().c_str());
    });
    std::string shown;
    std::thread shower([&] {
        shown = capture_stdout([&] {
            for (int i = 0; i < kShows; ++i)
                if (show() != 0)
                    ++failures;
        });
    });

    /* The supervisor's copies: one per exception, its text intact. */
    std::map<int, std::set<int>> sup_copies;
    int sup_malformed = 0;
    std::thread sup_receiver([&] {
        for (int got = 0; got < kThreads * kExceptionsPerThread; ++got) {
            const auto m = receive(sup_);
            if (!m)
                break;
            const std::string bytes(m->bytes.begin(), m->bytes.end());
            const size_t at = bytes.find("exception ");
            int n = -1, t = -1;
            if (m->opcode == PLOG_OPC_SUP_EXCEPTION && at != std::string::npos &&
                sscanf(bytes.c_str() + at, "exception %d of thread %d", &n, &t) == 2 && t >= 0 &&
                t < kThreads && strcmp(bytes.c_str() + at, exception_of(t, n).text) == 0 &&
                sup_copies[t].insert(n).second)
                continue;
            ++sup_malformed;
        }
    });

    /* The daemon's messages: every datagram decoded and sorted by sender
       and number. */
    std::map<int, std::set<int>> lines, exceptions;
    int malformed = 0;
    const int expected = kThreads * (kLinesPerThread + kExceptionsPerThread);
    for (int got = 0; got < expected; ++got) {
        const auto m = receive(daemon_);
        if (!m)
            break;
        const ErrMsg e = decode_err_msg(m->bytes);
        if (m->opcode == PLOG_OPC_TEXT_ENTRY && e.uuid == PLOG_UUID_PLATFORM &&
            e.length == e.entry.size() && !e.entry.empty() && e.entry.back() == '\0') {
            const std::string text(reinterpret_cast<const char *>(e.entry.data()));
            int t = -1, i = -1;
            if (sscanf(text.c_str(), "t%d l%d ", &t, &i) == 2 && t >= 0 && t < kThreads &&
                text == line_text(t, i) && lines[t].insert(i).second)
                continue;
        } else if (m->opcode == PLOG_OPC_EXCEPTION && e.entry.size() == sizeof(plog_exception_t)) {
            plog_exception_t rec;
            memcpy(&rec, e.entry.data(), sizeof rec);
            const uint32_t id = plog::load_be32(&rec.ex_id);
            const int t = static_cast<int>(id >> 16), n = static_cast<int>(id & 0xFFFF);
            const plog_exception_t want = exception_of(t, n);
            if (t < kThreads && memcmp(&rec, &want, sizeof rec) == 0 &&
                exceptions[t].insert(n).second)
                continue;
        }
        ++malformed;
    }
    for (auto &r : reporters)
        r.join();
    reporting_done = true;
    mover.join();
    shower.join();
    sup_receiver.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(malformed, 0);
    EXPECT_EQ(sup_malformed, 0);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(lines[t].size(), static_cast<size_t>(kLinesPerThread)) << "thread " << t;
        EXPECT_EQ(exceptions[t].size(), static_cast<size_t>(kExceptionsPerThread))
            << "thread " << t;
        EXPECT_EQ(sup_copies[t].size(), static_cast<size_t>(kExceptionsPerThread))
            << "thread " << t;
    }
    EXPECT_TRUE(daemon_.idle());
    EXPECT_TRUE(sup_.idle());
    std::string want;
    for (int i = 0; i < kShows; ++i)
        want += alone;
    EXPECT_TRUE(shown == want) << "a show during the reports printed something else";
}

} // namespace
