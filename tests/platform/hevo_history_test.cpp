/*
 * Drives the event history, its log file and the debug print, and checks what each leaves behind.
 * Records built by hist_record go in through hevo_hist_event and come back out of a bounded ring
 * by index, oldest first. HEVO_LOG adds a text line per event to a file, and HEVO_DEBUG switches
 * the debug check on. The ring and both variables belong to the whole process, so the fixture
 * clears them on both sides of a test.
 */
#include "platform/host/plog_host.h"
#include "plog_platform.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

/* The record the library builds: the 32-bit word 101, the text and its NUL. */
std::vector<uint8_t> hist_record(const std::string &text)
{
    // The zero fill supplies the closing NUL, which nothing writes later; "second" gives 4 + 6 + 1
    // = 11 bytes.
    std::vector<uint8_t> rec(4 + text.size() + 1, 0);
    const uint32_t subtype = 101;
    std::memcpy(rec.data(), &subtype, 4);
    std::memcpy(rec.data() + 4, text.data(), text.size());
    return rec;
}

int record(const std::string &text)
{
    const auto rec = hist_record(text);
    // The length must match hist_record: 5 is the 4-byte word plus the NUL.
    return hevo_hist_event(0x730000, static_cast<uint32_t>(text.size() + 5), rec.data());
}

class HevoHistory : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        plog_host_hist_clear();
        unsetenv("HEVO_LOG");
        unsetenv("HEVO_DEBUG");
    }
    // Runs after a failed ASSERT too, so a HEVO_LOG naming a removed temporary file cannot reach
    // the next test.
    void TearDown() override
    {
        unsetenv("HEVO_LOG");
        unsetenv("HEVO_DEBUG");
        plog_host_hist_clear();
    }
};

/* Captures what a call prints on standard error, at the descriptor. */
std::string capture_stderr(const std::function<void()> &fn)
{
    // Text buffered before the swap would otherwise end up in the capture.
    fflush(stderr);
    char name[] = "/tmp/plog-stderr-XXXXXX";
    const int file = mkstemp(name);
    // The open descriptor keeps the file alive, and no name is left in /tmp whatever fn does.
    unlink(name);
    const int saved = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    fn();
    // Buffered output must go out while descriptor 2 still points at the file.
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string out;
    // The duplicated descriptor shares its offset with file, so the writes left it at the end.
    lseek(file, 0, SEEK_SET);
    char buf[1024];
    ssize_t n;
    while ((n = read(file, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(file);
    return out;
}

TEST_F(HevoHistory, EventsAreKeptInOrderAndReadBack)
{
    EXPECT_EQ(hevo_hist_event_subtype_check(0x730000, 101), 0);
    ASSERT_EQ(record("ERROR: plog_show_entries_uuid : plog_get_filename failed 1387"), 0);
    ASSERT_EQ(record("second"), 0);
    ASSERT_EQ(plog_host_hist_count(), 2u);

    const auto want = hist_record("ERROR: plog_show_entries_uuid : plog_get_filename failed 1387");
    uint32_t event = 0;
    uint32_t length = 0;
    // The 0xEE filler makes a write behind the record visible.
    std::vector<uint8_t> buf(600, 0xEE);
    ASSERT_EQ(plog_host_hist_get(0, &event, buf.data(), static_cast<uint32_t>(buf.size()), &length),
              0);
    EXPECT_EQ(event, 0x730000u);
    ASSERT_EQ(length, want.size());
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + length), want);
    EXPECT_EQ(buf[length], 0xEE) << "copied past the record";

    // A short buffer gets the first bytes and the full length.
    uint8_t small[6] = {};
    // Six bytes hold the 4-byte word and "se"; the reported length is still the full 11.
    ASSERT_EQ(plog_host_hist_get(1, nullptr, small, sizeof small, &length), 0);
    EXPECT_EQ(length, 4u + 6u + 1u);
    EXPECT_EQ(std::memcmp(small + 4, "se", 2), 0);

    // Two records are held, so 0 and 1 are the valid indexes.
    EXPECT_EQ(plog_host_hist_get(2, &event, nullptr, 0, &length), -1);
    plog_host_hist_clear();
    EXPECT_EQ(plog_host_hist_count(), 0u);
}

TEST_F(HevoHistory, OnlyTheLatestEventsAreKept)
{
    // Twice round the ring and a bit: what is held is the latest, in order.
    const size_t total = 2 * PLOG_HOST_HIST_MAX + 10;
    for (size_t i = 0; i < total; ++i) {
        const uint32_t word = static_cast<uint32_t>(i);
        // Each event carries its own number in both the event code and the record, so a mismatch
        // between the two shows.
        ASSERT_EQ(hevo_hist_event(static_cast<uint32_t>(0x730000 + i), 4, &word), 0);
        EXPECT_EQ(plog_host_hist_count(), std::min(i + 1, size_t{PLOG_HOST_HIST_MAX}));
    }
    for (size_t i = 0; i < PLOG_HOST_HIST_MAX; ++i) {
        uint32_t event = 0, word = 0, length = 0;
        ASSERT_EQ(plog_host_hist_get(i, &event, &word, sizeof word, &length), 0);
        // With N slots and 2N + 10 events, index 0 must hold event N + 10, the oldest one not yet
        // overwritten.
        const size_t want = total - PLOG_HOST_HIST_MAX + i;
        EXPECT_EQ(event, 0x730000u + want) << i;
        EXPECT_EQ(word, want) << i;
        EXPECT_EQ(length, 4u);
    }
    EXPECT_EQ(plog_host_hist_get(PLOG_HOST_HIST_MAX, nullptr, nullptr, 0, nullptr), -1);

    // A long record keeps its first bytes and tells its full length.
    plog_host_hist_clear();
    const std::vector<uint8_t> big(3 * PLOG_HOST_HIST_RECORD_MAX, 0x41);
    ASSERT_EQ(hevo_hist_event(0x730000, static_cast<uint32_t>(big.size()), big.data()), 0);
    std::vector<uint8_t> buf(big.size(), 0xEE);
    uint32_t length = 0;
    ASSERT_EQ(
        plog_host_hist_get(0, nullptr, buf.data(), static_cast<uint32_t>(buf.size()), &length), 0);
    EXPECT_EQ(length, big.size());
    // Only the stored part is copied out, although the length tells the full size; the rest of buf
    // keeps its filler.
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0x41), PLOG_HOST_HIST_RECORD_MAX);
    EXPECT_EQ(buf[PLOG_HOST_HIST_RECORD_MAX], 0xEE);
    // An empty record is an event too.
    ASSERT_EQ(hevo_hist_event(0x730001, 0, nullptr), 0);
    EXPECT_EQ(plog_host_hist_count(), 2u);
}

// A null record is refused only with a length; with length 0 it counts as an empty event, as the
// test above shows.
TEST_F(HevoHistory, NullRecordIsRefused)
{
    EXPECT_NE(hevo_hist_event(0x730000, 10, nullptr), 0);
    EXPECT_EQ(plog_host_hist_count(), 0u);
}

TEST_F(HevoHistory, LogFileGetsOneEscapedLinePerEvent)
{
    char name[] = "/tmp/plog-hevo-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // Only the name is needed, since the library opens the file itself through HEVO_LOG.
    close(fd);
    setenv("HEVO_LOG", name, 1);

    ASSERT_EQ(record("ERROR: plog_card_history_show_file_type:Gheader verify failed \n"), 0);
    ASSERT_EQ(record("tab\there \"q\" \\"), 0);

    // Read straight after the calls, so each line must have reached the file by the time its call
    // returns.
    std::ifstream in(name);
    std::stringstream ss;
    ss << in.rdbuf();
    unlink(name);
    // The len field counts the word and the NUL: 63 characters give 68, and 14 give 19. Escapes
    // are not counted, so the tab is one character although it prints as four.
    EXPECT_EQ(ss.str(),
              "event=0x00730000 subtype=101 len=68 text=\"ERROR: plog_card_history_show_file_type"
              ":Gheader verify failed \\n\"\n"
              "event=0x00730000 subtype=101 len=19 text=\"tab\\x09here \\\"q\\\" \\\\\"\n");
}

TEST_F(HevoHistory, DebugPrintFollowsHevoDebug)
{
    struct Case {
        const char *value;
        bool on;
    };
    // Only the exact text "1" switches it on; "11" would expose a comparison of the first
    // character alone.
    const Case cases[] = {{nullptr, false}, {"1", true},   {"0", false},
                          {"", false},      {"11", false}, {"yes", false}};
    for (const Case &c : cases) {
        if (c.value == nullptr)
            unsetenv("HEVO_DEBUG");
        else
            setenv("HEVO_DEBUG", c.value, 1);
        EXPECT_EQ(hevo_chk_int(101, 0, 0, 1) != 0, c.on) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(HevoHistory, TellfPrintsOnStandardErrorOnly)
{
    ASSERT_NE(hevo_dbg_modname, nullptr);
    EXPECT_STREQ(hevo_dbg_modname, "plog");
    int n = 0;
    std::string err;
    // The two captures are nested so that one call shows both streams.
    const std::string out = plog::test::capture_stdout([&] {
        err = capture_stderr([&] {
            n = tellf(1, hevo_dbg_modname, 0, "ERROR: %s : plog_get_filename failed %d",
                      "plog_show_entries_uuid", 1387);
        });
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "plog: ERROR: plog_show_entries_uuid : plog_get_filename failed 1387");
    // The returned count includes the "plog: " prefix.
    EXPECT_EQ(n, static_cast<int>(err.size()));

    // Without a module name the prefix is left out, colon included, so two characters remain.
    err = capture_stderr([&] { n = tellf(1, nullptr, 0, "%d\n", 7); });
    EXPECT_EQ(err, "7\n");
    EXPECT_EQ(n, 2);
}

} // namespace
