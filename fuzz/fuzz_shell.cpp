/* The shell's handlers of the report and statistics commands: the input is
   turned into a parameter block (token ids, some known and some not, with
   integer, text, range-list or absent values) and handed to the report,
   recover or statistics command. A responder bound at the daemon's address
   answers a statistics request with bytes of the input, so the answer's
   reading is driven too. */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "platform/plog_platform.h"
#include "plog_err_msg.h"

namespace
{

const uint32_t kParams[6] = {1, 0, 1024, 0, 0, 15};

const uint32_t kIds[] = {PLOG_TOK_EX_ID,       PLOG_TOK_EX_CODE_A, PLOG_TOK_EX_CODE_B,
                         PLOG_TOK_EX_SEVERITY, PLOG_TOK_EX_CODE_C, PLOG_TOK_EX_CODE_D,
                         PLOG_TOK_EX_WORD,     PLOG_TOK_EX_BYTE,   PLOG_TOK_EX_PORTS,
                         PLOG_TOK_EX_INSTS,    PLOG_TOK_EX_TEXT,   PLOG_TOK_DEST_PLOG,
                         PLOG_TOK_DEST_SUP,    PLOG_TOK_DEST_FWD,  PLOG_TOK_STAT_UUID};

/* The answer the responder gives to the next statistics request. */
struct Answer {
    std::mutex lock;
    uint32_t opcode = PLOG_OPC_STATS;
    std::vector<uint8_t> bytes;
};

Answer &answer()
{
    static Answer *a = new Answer;
    return *a;
}

/* Answers every request at the daemon's address; other messages are read
   and dropped. Runs for the life of the process. */
void start_responder()
{
    static std::once_flag once;
    std::call_once(once, [] {
        /* Set before the thread starts: nothing writes the environment
           while it reads it. The responder answers at once; an answer the
           request does not take (another opcode, a cut payload) is waited
           for until this time-out, so it is short. */
        setenv("RTQ_RECV_TIMEOUT_MS", "100", 1);
        const int h = rtq_bind(2, PLOG_DAEMON_SAP, kParams, "fuzz daemon");
        if (h < 0)
            abort();
        std::thread([h] {
            const uint32_t opts[10] = {1};
            for (;;) {
                rtq_desc_t m{};
                if (rtq_recv(h, &m, opts) != 0)
                    continue;
                if (rtq_rr_token_get(&m) != 0) {
                    Answer &a = answer();
                    std::lock_guard<std::mutex> guard(a.lock);
                    rtq_reply(h, &m, a.opcode, a.bytes.data(),
                              static_cast<uint32_t>(a.bytes.size()));
                }
                rtq_drop(h, &m);
            }
        }).detach();
    });
}

/* A parameter block as the shell lays it out: tokens whose values live in
   `values`, their addresses listed from PLOG_PARAMS_TOKENS_OFF. */
struct Block {
    std::vector<uint8_t> head = std::vector<uint8_t>(PLOG_PARAMS_TOKENS_OFF);
    std::vector<std::vector<uint8_t>> tokens;
    std::vector<std::vector<uint8_t>> values;
    std::vector<uint8_t> bytes;

    void add(uint32_t id, const std::vector<uint8_t> *value)
    {
        std::vector<uint8_t> tok(PLOG_TOKEN_VALUE_OFF + sizeof(void *), 0);
        std::memcpy(tok.data(), &id, sizeof id);
        if (value != nullptr) {
            values.push_back(*value);
            const uint8_t *p = values.back().data();
            std::memcpy(tok.data() + PLOG_TOKEN_VALUE_OFF, &p, sizeof p);
        }
        tokens.push_back(std::move(tok));
    }
    const void *finish()
    {
        bytes = head;
        for (const auto &t : tokens) {
            const uint8_t *p = t.data();
            bytes.insert(bytes.end(), reinterpret_cast<const uint8_t *>(&p),
                         reinterpret_cast<const uint8_t *>(&p) + sizeof p);
        }
        bytes.insert(bytes.end(), sizeof(void *), 0);
        return bytes.data();
    }
};

/* The shell gives each known token its one kind of value (or none): a range
   list for ports and instances, text for the text, an integer otherwise.
   Tokens the handlers do not know get any kind. 0 none, 1 integer, 2 text,
   3 range list. */
int value_kind(uint32_t id, uint8_t sel)
{
    const int asked = (sel >> 4) & 3;
    if (asked == 0)
        return 0;
    bool known = false;
    for (uint32_t k : kIds)
        known = known || k == id;
    if (!known)
        return asked;
    if (id == PLOG_TOK_EX_PORTS || id == PLOG_TOK_EX_INSTS)
        return 3;
    return id == PLOG_TOK_EX_TEXT ? 2 : 1;
}

std::vector<uint8_t> word(uint32_t v)
{
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

} // namespace

void plog::fuzz::one_input(const uint8_t *data, size_t size)
{
    plog::fuzz::setup_once();
    start_responder();
    plog::fuzz::Input in(data, size);
    const uint8_t pick = in.u8();

    Block block;
    block.values.reserve(64);
    bool to_sup = false;
    uint32_t severity = 0;
    for (int n = 0; n < 32 && in.left() > 0; ++n) {
        const uint8_t sel = in.u8();
        const uint32_t id =
            (sel & 0x80) != 0 ? in.u32() : kIds[sel % (sizeof kIds / sizeof kIds[0])];
        std::vector<uint8_t> v;
        switch (value_kind(id, sel)) {
        case 0:
            block.add(id, nullptr);
            break;
        case 1: {
            const uint32_t x = in.u32();
            if (id == PLOG_TOK_EX_SEVERITY)
                severity = x;
            v = word(x);
            block.add(id, &v);
            break;
        }
        case 2: {
            const std::string t = in.text(300);
            v.assign(t.begin(), t.end());
            v.push_back(0);
            block.add(id, &v);
            break;
        }
        default: {
            const uint32_t pairs = in.u8() % 9;
            v = word(0);
            const auto count = word(pairs);
            v.insert(v.end(), count.begin(), count.end());
            for (uint32_t i = 0; i < 2 * pairs; ++i) {
                const auto end = word(in.u32());
                v.insert(v.end(), end.begin(), end.end());
            }
            block.add(id, &v);
            break;
        }
        }
        to_sup = to_sup || id == PLOG_TOK_DEST_SUP;
    }
    /* A low severity for the supervisor waits a second, as specified; keep
       the replay out of that wait (the fuzz build does not wait). */
#ifndef PLOG_FUZZING
    if (to_sup && (severity & 0xFFu) <= 1) {
        const auto v = word(2);
        block.add(PLOG_TOK_EX_SEVERITY, &v);
    }
#else
    (void)to_sup;
    (void)severity;
#endif

    {
        Answer &a = answer();
        std::lock_guard<std::mutex> guard(a.lock);
        a.opcode = (pick & 0x40) != 0 ? in.u32() : PLOG_OPC_STATS;
        const size_t want = (pick & 0x20) != 0 ? PLOG_UUID_SLOTS * 8u : in.left();
        a.bytes.assign(want, 0);
        in.bytes(a.bytes.data(), a.bytes.size() < in.left() ? a.bytes.size() : in.left());
    }

    const void *params = (pick & 0x80) != 0 ? nullptr : block.finish();
    switch (pick % 3) {
    case 0:
        plog_cli_report_exception(params);
        break;
    case 1:
        plog_cli_report_exception_recover(params);
        break;
    default:
        plog_get_stat(params);
        break;
    }
}
