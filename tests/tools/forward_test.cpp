/* plog forward against a real rsyslogd on 127.0.0.1: nothing lost through
   kills of the collector and of the forwarder, entries the ring overwrote
   while the collector was away counted exactly, TLS accepted and refused,
   state files that cannot be trusted refused. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"
#include "tests/tools/collector_harness.h"
#include "tests/tools/plogd_harness.h"
#include "tools/plog/forward/forward_state.h"
#include "tools/plog/forward/syslog_message.h"

namespace
{

using namespace plog::test;
using nlohmann::json;

/* Two ring files of 512 KiB, and a small one of 8 KiB. */
struct Target {
    // The two numbers go into the message store_entries sends to plogd; file is the name a
    // forwarded message carries in its "file" field, so it is what a test filters on.
    uint16_t file_type, uuid;
    const char *file;
};
constexpr Target kPlatform{25, 551, "platform.log"};
constexpr Target kLcMgr{27, 241, "lc_mgr.log"};
constexpr Target kSmall{7, 101, "temperature_err.log"};

// The folder that holds the store. Collector data, state file, logs and keys go here, outside the
// folder the forwarder reads.
std::string root_of(const TempStore &store)
{
    return store.dir() + "/..";
}

// Gives "" for a field the message lacks. The element itself must be there: m is const, so
// operator[] cannot add a missing key, and looking one up is not allowed.
std::string sd_field(const json &m, const char *name)
{
    const auto &sd = m["sd"]["rfc5424-sd"][plog::fwd::sd_id()];
    return sd.contains(name) ? sd[name].get<std::string>() : "";
}

/* Waits until pred holds or timeout_ms passes. */
template <class Pred> bool wait_for(Pred pred, int timeout_ms, int step_ms = 50)
{
    // The steady clock keeps the limit right when the system time is changed during a test.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < limit) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
    }
    // A last look after the limit: a condition that came true during the final sleep still counts.
    // So pred may run once more than the loop ran it, and must stand being repeated.
    return pred();
}

class ForwardTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(daemon_.start()) << daemon_.log(); }

    /* Stores entries "<prefix><n>" for n in [from, to) into t, and waits
       until plogd has written them. */
    void store_entries(const Target &t, int from, int to, const char *prefix = "entry ")
    {
        // An ASSERT in here leaves only this helper, not the test that called it. An empty range,
        // from equal to to, sends nothing and just waits for the statistics answer.
        for (int i = from; i < to; ++i) {
            const auto c = text_case(t.uuid, t.file_type, prefix + std::to_string(i),
                                     1700000000u + static_cast<uint32_t>(i), 0);
            ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY, c.message), 0);
            // The daemon answers in order, so the answer means that everything sent before it is
            // handled. Asking after every 200th entry bounds what is queued: a batch of 500 waits
            // after entries 200 and 400, and again at the end.
            if ((i - from) % 200 == 199)
                (void)client_.stats();
        }
        (void)client_.stats();
    }

    // Every forwarder of a test gets the same state file, which is how a restarted one goes on
    // from its predecessor's place. The extra arguments come last.
    std::vector<std::string> forward_args(const Collector &c, std::vector<std::string> extra = {})
    {
        std::vector<std::string> a = {"--store", store_.dir(), "--to",     c.url(),       "--state",
                                      state_,    "--hostname", "switch-a", "--retry-max", "1"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    /* The entries of `file` the collector holds, in the order taken. */
    static std::vector<std::string> texts_of(const std::vector<json> &msgs, const char *file)
    {
        // The msgid test leaves out notices, which carry the same "file" field as the entries they
        // speak of. Entries sent twice stay in the list twice.
        std::vector<std::string> out;
        for (const json &m : msgs)
            if (sd_field(m, "file") == file && m["msgid"] == "text")
                out.push_back(m["msg"].get<std::string>());
        return out;
    }

    // The order of these members matters: daemon_ and state_ are built from store_, so it must
    // come first. Destruction runs backwards, so the daemon goes before the store it writes to.
    TempStore store_;
    PlogdProcess daemon_{store_};
    PlogdClient client_;
    std::string state_ = root_of(store_) + "/forward.state";
};

// Ten steps store 500 entries into each file while the forwarder runs. The collector is killed in
// the steps at 1000 and 3500, the forwarder in the one at 2000. Numbered texts then show what is
// missing, repeated or out of order.
TEST_F(ForwardTest, EveryEntryArrivesThroughKillsOfTheCollectorAndTheForwarder)
{
    constexpr int kTotal = 10000; /* half into each file */
    // Also the bound on repeats checked at the end: 3 kills times 64 allows 192.
    constexpr int kWindow = 64;
    Collector collector(root_of(store_) + "/collector");
    ASSERT_TRUE(collector.start()) << collector.log();
    ForwardProcess fwd(PLOG_BIN, forward_args(collector, {"--window", std::to_string(kWindow)}),
                       root_of(store_) + "/forward.log");
    ASSERT_TRUE(fwd.start());
    constexpr int kStep = 500;
    for (int i = 0; i < kTotal / 2; i += kStep) {
        // Taken before the step's 1000 messages are stored, so that 100 more than this means the
        // stream is moving again. The wait below looks every millisecond to place the kill before
        // the rest has gone through.
        const size_t before = collector.count();
        store_entries(kPlatform, i, i + kStep);
        store_entries(kLcMgr, i, i + kStep);
        if (i != 1000 && i != 2000 && i != 3500)
            continue;
        /* Killed mid-stream: once the forwarder is well into this step. */
        EXPECT_TRUE(wait_for([&] { return collector.count() > before + 100; }, 10000, 1));
        std::printf("kill at %zu of %d messages of the step\n", collector.count() - before,
                    2 * kStep);
        // The same object starts again with the same arguments, so the new process has only the
        // state file to tell it where the killed one had got to.
        if (i == 2000) {
            fwd.kill_hard();
            ASSERT_TRUE(fwd.start());
        } else {
            // The forwarder keeps running here with the url it was given at its start, so the
            // collector has to come back at that address and still hold what it took before.
            collector.kill_hard();
            ASSERT_TRUE(collector.start()) << collector.log();
        }
    }
    // A kill makes the forwarder resend, so the plain number of messages can reach the total while
    // entries are still missing. Only distinct texts count.
    const auto distinct = [](const std::vector<std::string> &v) {
        return std::set<std::string>(v.begin(), v.end()).size();
    };
    const auto all_there = [&] {
        const auto msgs = collector.messages();
        return distinct(texts_of(msgs, kPlatform.file)) == kTotal / 2 &&
               distinct(texts_of(msgs, kLcMgr.file)) == kTotal / 2;
    };
    // Not an ASSERT: after a timeout the checks below still run and tell which file is short.
    EXPECT_TRUE(wait_for(all_there, 60000)) << fwd.log();
    EXPECT_EQ(fwd.stop(), 0) << fwd.log();
    collector.stop();

    const auto msgs = collector.messages();
    size_t duplicates = 0;
    for (const Target *t : {&kPlatform, &kLcMgr}) {
        /* Every entry arrived. Each forwarder process sent them in order
           with none skipped: the entries it was first to deliver run on by
           one (the collector may still take a killed process's last frames
           after its successor's first ones). */
        std::set<int> seen;
        // Keyed by the procid of the message, so the forwarder started after the kill begins a run
        // of its own.
        std::map<std::string, int> last_of; /* per process */
        for (const json &m : msgs) {
            if (sd_field(m, "file") != t->file || m["msgid"] != "text")
                continue;
            // Skips the six characters of "entry ": "entry 42" gives 42.
            const int n = std::stoi(m["msg"].get<std::string>().substr(6));
            // Repeats are dropped before the order check, or each resend would break the run. If
            // the collector took up to 140 and the forwarder resends from 120, then 120 to 140 are
            // duplicates and 141 still follows 140.
            if (!seen.insert(n).second) {
                ++duplicates;
                continue;
            }
            const std::string proc = m["procid"].get<std::string>();
            if (last_of.count(proc) != 0) {
                ASSERT_EQ(n, last_of[proc] + 1) << t->file << " from process " << proc;
            }
            last_of[proc] = n;
        }
        // With the two checks below this proves there is no gap: 5000 different numbers, the
        // lowest 0 and the highest 4999, can only be all of them.
        EXPECT_EQ(seen.size(), size_t{kTotal / 2}) << t->file;
        EXPECT_EQ(*seen.begin(), 0);
        EXPECT_EQ(*seen.rbegin(), kTotal / 2 - 1);
    }
    /* Three kills, each resends at most the window. */
    EXPECT_LE(duplicates, size_t{3 * kWindow});
    RecordProperty("duplicates", static_cast<int>(duplicates));
    std::printf("forwarded %d entries through 3 kills, %zu sent twice\n", kTotal, duplicates);
    /* No line per attempt: one per change of the collector's state. */
    const std::string log = fwd.log();
    size_t lines = 0;
    for (size_t p = 0; (p = log.find('\n', p)) != std::string::npos; ++p)
        ++lines;
    EXPECT_LT(lines, 20u) << log;
}

TEST_F(ForwardTest, EntriesOverwrittenWhileTheCollectorWasAwayAreCountedExactly)
{
    // Only constructed here, which already gives the url the forwarder needs. It starts after all
    // entries are stored, so the forwarder meets no collector until then.
    Collector collector(root_of(store_) + "/collector");
    ForwardProcess fwd(PLOG_BIN, forward_args(collector), root_of(store_) + "/forward.log");
    ASSERT_TRUE(fwd.start());
    /* The ring holds about 230 such entries; three laps go by, in steps the
       forwarder's poll sees one by one. */
    constexpr int kTotal = 700;
    // Fourteen steps of 50. One step replaces about a fifth of the ring, so what the forwarder
    // sees in one look still overlaps with the next.
    for (int i = 0; i < kTotal; i += 50) {
        store_entries(kSmall, i, i + 50, "t ");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(collector.start()) << collector.log();
    // Stays null until done() finds the notice; done() fills it in as a side effect, and the
    // checks below read it.
    json notice;
    const auto done = [&] {
        for (const json &m : collector.messages())
            if (m["msgid"] == "overwritten")
                notice = m;
        // Complete once both the notice and the newest entry, "t 699", are in. The test for empty
        // must come before back(), which an empty vector does not allow.
        return !notice.is_null() && !texts_of(collector.messages(), kSmall.file).empty() &&
               texts_of(collector.messages(), kSmall.file).back() ==
                   "t " + std::to_string(kTotal - 1);
    };
    ASSERT_TRUE(wait_for(done, 20000)) << fwd.log();
    const auto texts = texts_of(collector.messages(), kSmall.file);
    const uint64_t lost = std::stoull(sd_field(notice, "overwritten"));
    /* What arrived is the tail, in order, and with the count makes the whole. */
    EXPECT_EQ(lost + texts.size(), uint64_t{kTotal});
    // The first text that arrived carries the number of lost ones, as numbering starts at 0. With
    // 470 lost, 230 arrive, from "t 470" to "t 699".
    for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(texts[i], "t " + std::to_string(lost + i));
    EXPECT_EQ(sd_field(notice, "file"), kSmall.file);
    EXPECT_NE(fwd.log().find(std::to_string(lost) + " entries of temperature_err.log overwritten"),
              std::string::npos)
        << fwd.log();
    std::printf("collector away for 3 laps: %llu overwritten, %zu forwarded\n",
                static_cast<unsigned long long>(lost), texts.size());
    EXPECT_EQ(fwd.stop(), 0);
}

TEST_F(ForwardTest, KernelLogEntriesAreForwardedAsTheLogChanges)
{
    /* A small kernel ring: the second batch wraps it, splitting an entry
       across its end and overwriting entries already sent. */
    KlogRing ring(420);
    // The ring lives on between calls, so each call writes the whole file anew with the older
    // entries that still fit. The test writes kernel.log itself; the daemon is not involved.
    const auto add = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            ASSERT_TRUE(ring.append(text_entry(0, "<3>kernel: event " + std::to_string(i),
                                               1700000000u + static_cast<uint32_t>(i), 0)));
        store_.write("kernel.log", ring.bytes());
    };
    add(0, 6);
    Collector collector(root_of(store_) + "/collector");
    ASSERT_TRUE(collector.start()) << collector.log();
    ForwardProcess fwd(PLOG_BIN, forward_args(collector), root_of(store_) + "/forward.log");
    ASSERT_TRUE(fwd.start());
    const auto kernel_texts = [&] { return texts_of(collector.messages(), "kernel.log"); };
    // The first six must have arrived before the second batch is added. It overwrites some of
    // them, and unsent ones would be lost and reported as overwritten.
    ASSERT_TRUE(wait_for([&] { return kernel_texts().size() == 6; }, 10000)) << fwd.log();
    add(6, 14);
    ASSERT_TRUE(wait_for([&] { return kernel_texts().size() == 14; }, 10000)) << fwd.log();
    EXPECT_EQ(fwd.stop(), 0);
    const auto texts = kernel_texts();
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], "kernel: event " + std::to_string(i));
    /* The "<3>" prefix is the priority: local0.err. */
    EXPECT_EQ(collector.messages().front()["pri"], 16 * 8 + 3);
    EXPECT_EQ(collector.messages().front()["app"], "kernel");
    // The overwritten entries had all been sent, so the forwarder must not report a loss.
    EXPECT_EQ(fwd.log().find("overwritten"), std::string::npos) << fwd.log();
}

// Adds the making of certificates to the store and daemon of ForwardTest. It needs the openssl
// program.
class ForwardTlsTest : public ForwardTest
{
  protected:
    /* An authority and a certificate it signs for `name`, in dir. */
    static void make_pki(const std::string &dir, const std::string &ca, const std::string &name)
    {
        const std::string q = " >/dev/null 2>&1";
        // The authority signs itself. -nodes leaves the key without a passphrase, so that the
        // processes can load it unattended. The names go into the command unquoted and must be
        // plain words.
        ASSERT_TRUE(shell_ok("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + ca +
                             " -keyout " + dir + "/" + ca + ".key -out " + dir + "/" + ca + ".pem" +
                             q));
        // One certificate for the collector and one for the forwarder, "switch-a". The files are
        // named authority, dash, holder, as in ca1-switch-a.pem, and the tests build the same
        // names.
        for (const std::string &who : {name, std::string("switch-a")}) {
            const std::string base = dir + "/" + ca + "-" + who;
            // The temporary stream closes at the end of this statement, so the file is complete
            // before openssl reads it below.
            std::ofstream(base + ".ext") << "subjectAltName=DNS:" << who << "\n";
            ASSERT_TRUE(shell_ok("openssl req -newkey rsa:2048 -nodes -subj /CN=" + who +
                                 " -keyout " + base + ".key -out " + base + ".csr" + q));
            ASSERT_TRUE(shell_ok("openssl x509 -req -days 2 -in " + base + ".csr -CA " + dir + "/" +
                                 ca + ".pem -CAkey " + dir + "/" + ca +
                                 ".key -CAcreateserial -extfile " + base + ".ext -out " + base +
                                 ".pem" + q));
        }
    }
};

TEST_F(ForwardTlsTest, MessagesArriveOverTlsAndAnotherAuthorityIsRefused)
{
    const std::string pki = root_of(store_);
    make_pki(pki, "ca1", "collector.test");
    make_pki(pki, "ca2", "collector.test");
    store_entries(kPlatform, 0, 20);
    // The value of --tls-name must stay last: the refused cases replace it through args.back().
    const std::vector<std::string> tls = {
        "--tls-ca",  pki + "/ca1.pem",          "--tls-cert", pki + "/ca1-switch-a.pem",
        "--tls-key", pki + "/ca1-switch-a.key", "--tls-name", "collector.test"};

    {
        Collector good(pki + "/good",
                       CollectorTls{pki + "/ca1.pem", pki + "/ca1-collector.test.pem",
                                    pki + "/ca1-collector.test.key"});
        ASSERT_TRUE(good.start()) << good.log();
        ForwardProcess fwd(PLOG_BIN, forward_args(good, tls), pki + "/good.log");
        ASSERT_TRUE(fwd.start());
        EXPECT_TRUE(
            wait_for([&] { return texts_of(good.messages(), kPlatform.file).size() == 20; }, 20000))
            << fwd.log() << good.log();
        EXPECT_EQ(fwd.stop(), 0);
    }
    /* A collector whose certificate another authority signed, and one
       whose name is not the one asked for: refused, nothing sent. */
    struct Case {
        const char *label;
        std::string ca; /* the authority the collector trusts for the forwarder */
        std::string cert, key, name;
    };
    // Each case breaks one thing only. The first has the right name but a certificate from ca2,
    // while the forwarder trusts ca1; the second has a ca1 certificate for collector.test, while
    // collector.other is asked for.
    const std::vector<Case> cases = {
        {"other-authority", pki + "/ca2.pem", pki + "/ca2-collector.test.pem",
         pki + "/ca2-collector.test.key", "collector.test"},
        {"other-name", pki + "/ca1.pem", pki + "/ca1-collector.test.pem",
         pki + "/ca1-collector.test.key", "collector.other"},
    };
    // The state file is removed for each case. The successful run recorded the 20 entries as done,
    // and with nothing left to send an empty collector would prove nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ::unlink(state_.c_str());
        Collector bad(pki + "/" + c.label, CollectorTls{c.ca, c.cert, c.key});
        ASSERT_TRUE(bad.start()) << bad.log();
        auto args = tls;
        args.back() = c.name;
        ForwardProcess fwd(PLOG_BIN, forward_args(bad, args), pki + "/" + c.label + ".log");
        ASSERT_TRUE(fwd.start());
        EXPECT_TRUE(wait_for(
            [&] { return fwd.log().find("certificate is refused") != std::string::npos; }, 10000))
            << fwd.log();
        EXPECT_TRUE(bad.messages().empty());
        fwd.stop();
    }
}

TEST_F(ForwardTlsTest, AMissingTlsFileStopsTheStart)
{
    const std::string pki = root_of(store_);
    make_pki(pki, "ca1", "collector.test");
    // The authority and key files exist, so none.pem is the only thing that can stop the start.
    const auto r =
        run_split({PLOG_BIN, "forward", "--store", store_.dir(), "--to", "relp://127.0.0.1:9",
                   "--state", state_, "--tls-ca", pki + "/ca1.pem", "--tls-cert", pki + "/none.pem",
                   "--tls-key", pki + "/ca1-switch-a.key"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "plog forward: TLS: " + pki + "/none.pem: No such file or directory\n");
}

TEST_F(ForwardTest, AStateFileThatCannotBeTrustedIsRefused)
{
    struct Case {
        const char *label;
        std::string text;
        // The reason as it stands after "refused: ". It is kept apart from the ending, which
        // differs with and without --since.
        std::string why;
    };
    // The damaged case gets a good first line and the real path of this store, so that its check
    // line is what it is refused for.
    const std::string store_line = "store " + std::filesystem::canonical(store_.dir()).string();
    const std::vector<Case> cases = {
        {"damaged", "plog-forward-state 1\n" + store_line + "\ncheck 0000000000000000\n",
         "damaged: its check does not match its content"},
        {"future", "plog-forward-state 2\nwhatever\n",
         "of version 2, which this forwarder (version 1) does not read"},
        {"not one", "hello\n", "not a forwarder state file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::ofstream(state_) << c.text;
        const auto r = run_split({PLOG_BIN, "forward", "--store", store_.dir(), "--to",
                                  "relp://127.0.0.1:9", "--state", state_});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "plog forward: state file " + state_ + " refused: " + c.why +
                             " (remove it, or give --since to start over)\n");
    }
    /* With --since it starts over, and the state it writes is sound. */
    std::ofstream(state_) << cases[0].text;
    ForwardProcess fwd(PLOG_BIN,
                       {"--store", store_.dir(), "--to", "relp://127.0.0.1:9", "--state", state_,
                        "--since", "2023-01-01"},
                       root_of(store_) + "/forward.log");
    ASSERT_TRUE(fwd.start());
    // No collector runs at this address. The log line about it shows that the forwarder got past
    // the state file and tried to connect.
    EXPECT_TRUE(
        wait_for([&] { return fwd.log().find("unavailable") != std::string::npos; }, 10000));
    EXPECT_EQ(fwd.stop(), 0);
    EXPECT_NE(fwd.log().find("state file " + state_ + " refused: " + cases[0].why +
                             "; starting over from --since"),
              std::string::npos)
        << fwd.log();
    std::ifstream in(state_);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string why;
    EXPECT_TRUE(plog::fwd::parse_state(text, &why)) << why;
    /* A state that cannot be written stops the start. */
    const auto r = run_split({PLOG_BIN, "forward", "--store", store_.dir(), "--to",
                              "relp://127.0.0.1:9", "--state", store_.dir() + "/none/state"});
    EXPECT_EQ(r.status, 1);
    // The folder "none" does not exist. The message names state.tmp because the state goes to that
    // file first.
    EXPECT_EQ(r.err, "plog forward: cannot write the state file: " + store_.dir() +
                         "/none/state.tmp: No such file or directory\n");
}

TEST(ForwardPriority, OnlyThePrioritiesAskedForGoOutAndTheRestAreNotResent)
{
    TempStore store; /* the sample written into it; no daemon */
    const std::string root = root_of(store);
    ASSERT_EQ(run_split({PLOG_BIN, "sample", "--store", store.dir()}).status, 0);
    Collector collector(root + "/collector");
    ASSERT_TRUE(collector.start()) << collector.log();
    const std::string state = root + "/forward.state";
    std::vector<std::string> args = {"--store", store.dir(), "--to",        collector.url(),
                                     "--state", state,       "--retry-max", "1"};
    // Put last so that the second run can drop both words by shortening the list by two.
    args.insert(args.end(), {"-p", "err"});
    ForwardProcess errors(PLOG_BIN, args, root + "/forward.log");
    ASSERT_TRUE(errors.start());
    /* The sample's errors: one exception and two service errors. */
    ASSERT_TRUE(wait_for([&] { return collector.count() >= 3; }, 10000)) << errors.log();
    // Time for a message too many to arrive; without it the count of exactly 3 could pass too
    // early.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(errors.stop(), 0) << errors.log();
    auto msgs = collector.messages();
    ASSERT_EQ(msgs.size(), 3u);
    // The priority is facility times 8 plus severity, so the remainder is the severity, and 3 is
    // err: 131 % 8 = 3.
    for (const json &m : msgs)
        EXPECT_EQ(m["pri"].get<int>() % 8, 3) << m.dump();

    /* Passed over means done: without -p only what came since would go. */
    args.resize(args.size() - 2);
    // Same state file, now without -p: entries the first run passed over would show up here if
    // they had not been recorded as done.
    ForwardProcess rest(PLOG_BIN, args, root + "/forward.log");
    ASSERT_TRUE(rest.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(rest.stop(), 0) << rest.log();
    collector.stop();
    EXPECT_EQ(collector.messages().size(), 3u);

    const auto bad = run_split(
        {PLOG_BIN, "forward", "--store", store.dir(), "--to", "relp://127.0.0.1:9", "-p", "loud"});
    // A wrong argument ends with 2, unlike the 1 of a start that fails over a state or TLS file.
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind("plog forward: -p takes a priority", 0), 0u) << bad.err;
}

} // namespace
