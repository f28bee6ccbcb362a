/* The forwarder's parts: the RFC 5424 form of an entry, the collector's
   address, and the state file's text and refusals. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tests/support/temp_store.h"
#include "tools/plog/forward/forward_state.h"
#include "tools/plog/forward/relp_client.h"
#include "tools/plog/forward/syslog_message.h"

namespace
{

using namespace plog::fwd;

// Checks three pieces of a log forwarder as plain text in and out: syslog formatting, RELP address
// parsing and the saved state. The syslog tests start from one fixed entry, built here, and change
// single fields, so the expected strings depend on these exact values. The state tests share a
// sample state that is turned into text, parsed back, damaged, and written to disk. The process id
// used in messages is set by a call rather than carried by the entry, so a test that changes it
// must put it back.
ForwardEntry text_entry(std::string message)
{
    ForwardEntry e;
    e.file = "platform.log";
    e.file_type = 25;
    e.offset = 4120;
    e.component = 551;
    e.data_type = 1024;
    e.tag = 3;
    e.sec = 1700000000;
    // Microseconds are padded to six digits in the output, so 250 appears as .000250 both in the
    // timestamp and in the lap value.
    e.usec = 250;
    // Ends the lap value as bare hex digits: 1700000000.000250-a44b.
    e.seal = 0xa44b;
    e.priority = 3;
    e.kind = "text";
    e.message = std::move(message);
    return e;
}

TEST(SyslogMessage, AnEntryIsOneRfc5424Message)
{
    // The leading number is facility times 8 plus priority: 16 * 8 + 3 = 131. The app name is the
    // file name without its .log ending, and the dash after it is the process id while none is
    // set.
    EXPECT_EQ(syslog_message(text_entry("fan 2 stopped"), 16, "switch-a"),
              "<131>1 2023-11-14T22:13:20.000250+00:00 switch-a platform - text [" + sd_id() +
                  " file=\"platform.log\" file_type=\"25\" component=\"551\" data_type=\"1024\" "
                  "tag=\"3\" offset=\"4120\" lap=\"1700000000.000250-a44b\"] fan 2 stopped");
    /* The forwarder names its process. */
    set_procid("4242");
    const std::string m = syslog_message(text_entry("x"), 16, "switch-a");
    // Restored before the check, because other tests here expect the dash in that position.
    set_procid("-");
    EXPECT_NE(m.find(" switch-a platform 4242 text ["), std::string::npos) << m;
}

TEST(SyslogMessage, TheFieldsOfItsKindFollowInAnElementOfTheirOwn)
{
    ForwardEntry e = text_entry("link flap on port 3");
    e.kind = "exception";
    e.fields = {{"ex_code", "0xC1205321"}, {"ports", "3,5-7"}, {"text", "link flap \"3\""}};
    const std::string m = syslog_message(e, 16, "sw");
    // The search string begins with the end of the first element, so it also proves that the
    // second follows with no space between. Quotes inside a field value gain a backslash, while
    // the free text at the end stays as it is.
    EXPECT_NE(m.find("-a44b\"][" + fields_sd_id() +
                     " ex_code=\"0xC1205321\" ports=\"3,5-7\" text=\"link flap \\\"3\\\"\"] "
                     "link flap on port 3"),
              std::string::npos)
        << m;
}

TEST(SyslogMessage, FieldsAreEscapedAndTextMadeValidUtf8)
{
    struct Case {
        std::string in, out;
    };
    // Valid sequences pass unchanged. In the malformed ones each bad byte becomes its own U+FFFD
    // (ef bf bd), so a three-byte surrogate yields three replacements, not one.
    const Case cases[] = {
        {"caf\xc3\xa9 ok", "caf\xc3\xa9 ok"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"emoji \xf0\x9f\x98\x80", "emoji \xf0\x9f\x98\x80"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
    /* A file name with the characters a PARAM-VALUE escapes, and a host and
       app name with spaces. */
    ForwardEntry e = text_entry("x");
    e.file = "a\"b]c\\d.log";
    const std::string m = syslog_message(e, 0, "my host");
    // In the header only the space is replaced, by an underscore; the quote, bracket and backslash
    // stay bare there. The same file name is escaped with backslashes as a parameter value, which
    // the next check covers.
    EXPECT_NE(m.find(" my_host a\"b]c\\d - text "), std::string::npos) << m;
    EXPECT_NE(m.find("file=\"a\\\"b\\]c\\\\d.log\""), std::string::npos) << m;
}

TEST(SyslogMessage, TheOverwrittenNoticeNamesFileAndCount)
{
    // No entry supplies a priority here: 132 is 16 * 8 + 4, so the notice goes out at severity 4.
    const std::string m = overwritten_message("temperature_err.log", 470, 16, "sw", 1700000000, 0);
    EXPECT_EQ(m, "<132>1 2023-11-14T22:13:20.000000+00:00 sw temperature_err - overwritten [" +
                     sd_id() +
                     " file=\"temperature_err.log\" overwritten=\"470\"] 470 entries of "
                     "temperature_err.log overwritten in the ring before they were forwarded");
    // A count of 0 means the number lost is not known, and is written as a word instead of a
    // figure.
    EXPECT_NE(overwritten_message("a.log", 0, 16, "sw", 0, 0).find("overwritten=\"unknown\""),
              std::string::npos);
}

TEST(SyslogMessage, Facilities)
{
    EXPECT_EQ(facility_code("local0"), 16);
    EXPECT_EQ(facility_code("kern"), 0);
    EXPECT_EQ(facility_code("local7"), 23);
    // Names are matched case-sensitively, and an unknown one gives no value rather than a default
    // facility.
    EXPECT_EQ(facility_code("Local0"), std::nullopt);
}

TEST(RelpUrl, HostAndPort)
{
    struct Case {
        const char *url;
        const char *host, *port; /* nullptr: refused */
    };
    // A port is required and must lie in 1 to 65535, so 0 and 65536 bracket the range. One
    // trailing slash is accepted. An IPv6 host needs square brackets, which are stripped from the
    // result; without them its colons make the address refused.
    const Case cases[] = {
        {"relp://127.0.0.1:2514", "127.0.0.1", "2514"},
        {"relp://collector.example:20514/", "collector.example", "20514"},
        {"relp://[::1]:2514", "::1", "2514"},
        {"relp://host", nullptr, nullptr},
        {"relp://host:0", nullptr, nullptr},
        {"relp://host:65536", nullptr, nullptr},
        {"relp://:2514", nullptr, nullptr},
        {"tcp://host:2514", nullptr, nullptr},
        {"relp://::1:2514", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        const auto t = parse_relp_url(c.url);
        if (c.host == nullptr) {
            EXPECT_FALSE(t) << c.url;
            continue;
        }
        // Stops the test on a refused address, since the lines below dereference the result.
        ASSERT_TRUE(t) << c.url;
        EXPECT_EQ(t->host, c.host);
        EXPECT_EQ(t->port, c.port);
    }
}

ForwardState sample_state()
{
    ForwardState s;
    s.store = "/mnt/plog";
    plog::RingMark m;
    m.pos = 1234;
    // Gives neighbouring header bytes different values (0, 13, 26 and so on, reduced to eight
    // bits), so a lost or swapped byte shows up in the round trip.
    for (size_t i = 0; i < sizeof m.header; ++i)
        m.header[i] = static_cast<uint8_t>(i * 13);
    s.files.emplace("platform.log", m);
    // The second file keeps the same header and differs only in position.
    m.pos = 20;
    s.files.emplace("brik.log", m);
    return s;
}

TEST(ForwardState, RoundTrip)
{
    const ForwardState s = sample_state();
    std::string why;
    const auto back = parse_state(state_text(s), &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->store, s.store);
    ASSERT_EQ(back->files.size(), 2u);
    EXPECT_TRUE(same_mark(back->files.at("platform.log"), s.files.at("platform.log")));
    EXPECT_TRUE(same_mark(back->files.at("brik.log"), s.files.at("brik.log")));
}

TEST(ForwardState, WhatCannotBeTrustedIsRefused)
{
    const std::string good = state_text(sample_state());
    struct Case {
        const char *label;
        std::string text;
        const char *why;
    };
    std::string flipped = good;
    // Turns the position 1234 from sample_state() into 5234, which still reads as a number, so
    // only the check can reveal the change. Keep the two in step if that position is altered.
    flipped[flipped.find("1234")] = '5';
    // The reasons are compared in full, so rewording a message means changing it here too. The
    // text of version 7 must be refused for its version, not for its check value.
    const Case cases[] = {
        {"a byte changed", flipped, "damaged: its check does not match its content"},
        {"cut short", good.substr(0, good.size() - 10),
         "damaged: its check does not match its content"},
        {"empty", "", "not a forwarder state file"},
        {"newer", "plog-forward-state 7\nstore /x\ncheck 0\n",
         "of version 7, which this forwarder (version 1) does not read"},
        {"no version", "plog-forward-state\n",
         "damaged: its first line is not "
         "\"plog-forward-state <version>\""},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_FALSE(parse_state(c.text, &why)) << c.label;
        EXPECT_EQ(why, c.why) << c.label;
    }
}

TEST(ForwardState, SavedAtomicallyAndTiedToItsStore)
{
    plog::test::TempStore tmp;
    const std::string path = tmp.dir() + "/../state";
    std::string why;
    ASSERT_TRUE(save_state(path, sample_state(), &why)) << why;
    ForwardState back;
    // The store path is compared with the one recorded in the state, so the same file loads for
    // /mnt/plog and is refused for /srv/other.
    EXPECT_EQ(load_state(path, "/mnt/plog", &back, &why), StateLoad::loaded) << why;
    EXPECT_EQ(back.files.size(), 2u);
    EXPECT_EQ(load_state(path, "/srv/other", &back, &why), StateLoad::refused);
    EXPECT_EQ(why, "of another store (/mnt/plog)");
    // A missing file is reported apart from a refused one, so a caller can tell a first start from
    // a bad state.
    EXPECT_EQ(load_state(path + ".none", "/mnt/plog", &back, &why), StateLoad::absent);
    /* No temporary file is left beside it. */
    EXPECT_NE(::access((path + ".tmp").c_str(), F_OK), 0);
}

} // namespace
