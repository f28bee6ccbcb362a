/*
 * The messages of the persistent log daemon:
 *   1151, 1166  an entry: 24-byte header (uuid, data type, length, tag, sec,
 *               usec, file type) and `length` entry bytes; appended to the
 *               file type's ring file. A message that fails any check is
 *               logged and dropped before any file is touched.
 *   1152        statistics request; answered with kStatsAnswerSize bytes.
 *   1153        transceiver log expansion request; answered with one
 *               big-endian word, 1 when well formed, else 0. The host has no
 *               transceiver hardware whose log could grow, so an expansion is
 *               logged and acknowledged and the log itself stays as it is.
 *   1158        corrupt-file notice (file type, valid entries); the file is
 *               checked and rebuilt only when it is damaged.
 *   1190        the daemon's own counters request (tools/common/plogd_counters.h).
 *
 * The daemon never waits on a client: the transport fails an answer to a
 * requester whose queue is full at once (EAGAIN); the answer is dropped and
 * counted, and logged through the log's rate limit (plogd_log.h), so that a
 * client that never reads can neither stall the daemon nor flood its log.
 *   1175        recover record (68 bytes, no header): stored in the exception
 *               log as an entry of uuid 80, data type 1029, tag 8, stamped
 *               with the time it arrived, so that the log shows when an
 *               exception cleared.
 *   1173, 1174, 7013 belong to other receivers; logged on request.
 */
#include "tools/plogd/plogd_handlers.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/plog_bytes.h"
#include "platform/plog_wire.h"
#include "tools/plogd/plogd_file_io.h"
#include "tools/plogd/plogd_log.h"

namespace plogd
{

namespace
{

constexpr uint32_t kMsgHeaderSize = sizeof(plog_msg_hdr_t);

/* The two requests that the public header declares no record for, as the
   library writes them. */
using plog::wire::CorruptNotice;
using plog::wire::ExpansionRequest;
constexpr uint32_t kExpansionSize = sizeof(ExpansionRequest);
constexpr uint32_t kNoticeSize = sizeof(CorruptNotice);

/* A request's record copied out of the datagram, which need not be aligned
   for it; its fields stay big-endian. The length is checked by the caller. */
template <typename Record> Record record_at(const uint8_t *p)
{
    Record r;
    std::memcpy(&r, p, sizeof r);
    return r;
}

/* Why an entry message is refused, or nullptr when it is well formed. */
const char *entry_fault(const uint8_t *p, uint32_t len)
{
    if (len < kMsgHeaderSize)
        return "shorter than its 24-byte header";
    const auto h = record_at<plog_msg_hdr_t>(p);
    const uint32_t uuid = plog::load_be16(&h.uuid);
    const uint32_t data_type = plog::load_be16(&h.data_type);
    const uint32_t length = plog::load_be16(&h.length);
    const uint32_t file_type = plog::load_be16(&h.file_type);
    if (uuid < 1 || uuid > PLOG_UUID_MAX)
        return "uuid outside 1..2613";
    if (data_type < PLOG_DT_TEXT)
        return "data type below 1024";
    if (length < 1 || length > PLOG_MSG_ENTRY_MAX)
        return "length outside 1..16360";
    if (length != len - kMsgHeaderSize)
        return "length other than the entry bytes that came";
    if (file_type < 1 || file_type > PLOG_FILE_TYPE_MAX)
        return "file type outside 1..128";
    if (!takes_entries(file_type))
        return "file type not registered, or written by other means";
    return nullptr;
}

void refused(Daemon &d)
{
    ++d.counters.messages_refused;
}

/* The exception log's entry for a recover record, which comes without the
   entry header of the other entry messages: it is filed as the library
   files an exception report (uuid 80, exception log, tag 8). */
constexpr uint16_t kExceptionUuid = 80;
constexpr uint8_t kExceptionTag = 8;

bool parse_recover(Daemon &d, const uint8_t *p, uint32_t len, Entry &e, uint32_t &file_type)
{
    if (len != sizeof(plog_exception_recover_t)) {
        log_event(kWarning, nullptr,
                  "opcode %u: dropped a recover record of %u bytes (a record is %zu)",
                  PLOG_OPC_RECOVER, len, sizeof(plog_exception_recover_t));
        refused(d);
        return false;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    e.uuid = kExceptionUuid;
    e.data_type = PLOG_DT_EXCEPTION_RECOVER;
    e.tag = kExceptionTag;
    e.sec = static_cast<uint32_t>(now.tv_sec);
    e.usec = static_cast<uint32_t>(now.tv_nsec / 1000);
    e.payload.assign(p, p + len);
    file_type = PLOG_FT_EXCEPTION;
    return true;
}

/* The entry of a well-formed entry message and its file type; false
   (logged, counted) otherwise. */
bool parse_entry(Daemon &d, uint32_t opcode, const uint8_t *p, uint32_t len, Entry &e,
                 uint32_t &file_type)
{
    if (opcode == PLOG_OPC_RECOVER)
        return parse_recover(d, p, len, e, file_type);
    if (const char *fault = entry_fault(p, len)) {
        log_event(kWarning, fault, "opcode %u: dropped a message of %u bytes: %s", opcode, len,
                  fault);
        refused(d);
        return false;
    }
    const auto h = record_at<plog_msg_hdr_t>(p);
    e.uuid = plog::load_be16(&h.uuid);
    e.data_type = plog::load_be16(&h.data_type);
    e.tag = h.tag;
    e.sec = plog::load_be32(&h.sec);
    e.usec = plog::load_be32(&h.usec);
    e.payload.assign(p + kMsgHeaderSize, p + len);
    file_type = plog::load_be16(&h.file_type);
    return true;
}

void reply(Daemon &d, const rtq_desc_t &msg, uint32_t opcode, const void *payload, uint32_t len)
{
    if (rtq_reply(d.handle, &msg, opcode, payload, len) == 0)
        return;
    const int err = rtq_errno_get(d.handle);
    if (err == EAGAIN || err == EWOULDBLOCK) {
        const uint64_t n = ++d.counters.answers_dropped;
        log_event(kWarning, nullptr,
                  "opcode %u: answer dropped: the requester's queue is full "
                  "(%llu answers dropped so far)",
                  opcode, static_cast<unsigned long long>(n));
        return;
    }
    log_event(kWarning, error_text(err).c_str(), "opcode %u: cannot answer: %s%s", opcode,
              error_text(err).c_str(), err == EINVAL ? " (sent without awaiting an answer)" : "");
}

void handle_counters(Daemon &d, const rtq_desc_t &msg, uint32_t len)
{
    if (len != 0) {
        log_event(kWarning, nullptr, "dropped a counters request of %u bytes (a request has none)",
                  len);
        refused(d);
        return;
    }
    uint8_t answer[plog::kPlogdCountersSize];
    plog::plogd_counters_encode(d.counters, answer);
    reply(d, msg, plog::kPlogdOpcCounters, answer, sizeof answer);
}

void handle_stats(Daemon &d, const rtq_desc_t &msg)
{
    static uint8_t answer[kStatsAnswerSize];
    d.stats.encode(answer);
    reply(d, msg, PLOG_OPC_STATS, answer, sizeof answer);
}

void handle_expansion(Daemon &d, const rtq_desc_t &msg, const uint8_t *p, uint32_t len)
{
    const auto r = len == kExpansionSize ? record_at<ExpansionRequest>(p) : ExpansionRequest{};
    const bool ok = len == kExpansionSize &&
                    plog::load_be16(&r.kind) == plog::wire::kExpansionKind &&
                    plog::load_be16(&r.file_type) == PLOG_FT_TRANSCEIVER;
    const std::string values = std::to_string(plog::load_be32(&r.first_value)) + "," +
                               std::to_string(plog::load_be32(&r.second_value));
    if (ok)
        log_event(kInfo, values.c_str(),
                  "expansion of the transceiver log requested (values %u, %u): acknowledged; "
                  "nothing to expand on this host",
                  plog::load_be32(&r.first_value), plog::load_be32(&r.second_value));
    else {
        log_event(kWarning, nullptr, "malformed expansion request of %u bytes: refused", len);
        refused(d);
    }
    uint8_t answer[4];
    plog::store_be32(answer, ok ? plog::wire::kExpansionDone : 0);
    reply(d, msg, PLOG_OPC_EXPANSION, answer, sizeof answer);
}

void handle_notice(Daemon &d, const uint8_t *p, uint32_t len)
{
    if (len != kNoticeSize) {
        log_event(kWarning, nullptr, "dropped a corrupt-file notice of %u bytes (a notice is %u)",
                  len, kNoticeSize);
        refused(d);
        return;
    }
    const auto n = record_at<CorruptNotice>(p);
    d.store.check(plog::load_be32(&n.file_type), plog::load_be32(&n.valid_entries));
}

} // namespace

bool is_entry(uint32_t opcode)
{
    return opcode == PLOG_OPC_TEXT_ENTRY || opcode == PLOG_OPC_EXCEPTION ||
           opcode == PLOG_OPC_RECOVER;
}

const char *other_receiver_name(uint32_t opcode)
{
    switch (opcode) {
    case PLOG_OPC_RAW_EXCEPTION:
        return "raw exception record";
    case PLOG_OPC_RAW_RECOVER:
        return "raw recover record";
    case PLOG_OPC_SUP_EXCEPTION:
        return "supervisor exception message";
    default:
        return nullptr;
    }
}

void handle_message(Daemon &d, const rtq_desc_t &msg)
{
    const uint32_t opcode = rtq_opc_get(&msg);
    const uint32_t len = rtq_payload_len_get(&msg);
    const auto *p = static_cast<const uint8_t *>(rtq_payload_get(&msg));
    if (p == nullptr && len != 0) {
        log_event(kWarning, nullptr, "opcode %u: message without its %u payload bytes; dropped",
                  opcode, len);
        refused(d);
        return;
    }
    switch (opcode) {
    case PLOG_OPC_TEXT_ENTRY:
    case PLOG_OPC_EXCEPTION:
    case PLOG_OPC_RECOVER:
        return; /* parsed and stored with their batch (handle_batch) */
    case PLOG_OPC_STATS:
        handle_stats(d, msg);
        return;
    case PLOG_OPC_EXPANSION:
        handle_expansion(d, msg, p, len);
        return;
    case PLOG_OPC_CORRUPT_FILE:
        handle_notice(d, p, len);
        return;
    case plog::kPlogdOpcCounters:
        handle_counters(d, msg, len);
        return;
    default:
        break;
    }
    if (const char *name = other_receiver_name(opcode)) {
        if (d.log_others)
            log_event(kInfo, name, "opcode %u (%s), %u bytes: meant for another receiver", opcode,
                      name, len);
        return;
    }
    log_event(kWarning, nullptr, "dropped a message with unknown opcode %u (%u bytes)", opcode,
              len);
    refused(d);
}

void parse_batch(Daemon &d, const rtq_desc_t *msgs, size_t n, std::vector<Parsed> &out)
{
    for (size_t i = 0; i < n; ++i) {
        Parsed &it = out.emplace_back();
        it.msg = &msgs[i];
        it.opcode = rtq_opc_get(&msgs[i]);
        it.len = rtq_payload_len_get(&msgs[i]);
        it.payload = static_cast<const uint8_t *>(rtq_payload_get(&msgs[i]));
        if (is_entry(it.opcode) && (it.payload != nullptr || it.len == 0)) {
            it.skip = !parse_entry(d, it.opcode, it.payload, it.len, it.e, it.file_type);
            it.entry = !it.skip;
        }
    }
}

void handle_batch(Daemon &d, const rtq_desc_t *msgs, size_t n, bool first)
{
    std::vector<Parsed> items;
    items.reserve(n);
    parse_batch(d, msgs, n, items);
    handle_parsed(d, items, first);
}

void handle_parsed(Daemon &d, std::vector<Parsed> &items, bool first)
{
    const size_t n = items.size();
    if (first) {
        /* Per file, in order: the entries a killed predecessor stored but
           had not yet let go of come first, and are the file's newest. */
        std::vector<std::pair<const char *, std::vector<size_t>>> by_file;
        for (size_t i = 0; i < n; ++i) {
            if (!items[i].entry)
                continue;
            const char *name = d.store.file_name(items[i].file_type);
            auto it = std::find_if(by_file.begin(), by_file.end(),
                                   [&](const auto &g) { return g.first == name; });
            if (it == by_file.end())
                it = by_file.insert(by_file.end(), {name, {}});
            it->second.push_back(i);
        }
        for (const auto &[name, idx] : by_file) {
            std::vector<const Entry *> es;
            for (size_t i : idx)
                es.push_back(&items[i].e);
            const size_t k = d.store.replayed(items[idx.front()].file_type, es);
            for (size_t j = 0; j < k; ++j)
                items[idx[j]].skip = true;
            if (k > 0)
                log_event(kNotice, name,
                          "%s: %zu entries taken by a daemon that was stopped after storing "
                          "them; not stored twice",
                          name, k);
        }
        d.store.forget_replay();
    }
    std::vector<Entry> run;
    uint32_t run_ft = 0;
    auto flush = [&] {
        if (!run.empty())
            d.store.append(run_ft, run.data(), run.size());
        run.clear();
    };
    for (size_t i = 0; i < n; ++i) {
        Parsed &it = items[i];
        if (it.entry && !it.skip) {
            if (!run.empty() && d.store.file_name(run_ft) != d.store.file_name(it.file_type))
                flush();
            run_ft = it.file_type;
            run.push_back(std::move(it.e));
            continue;
        }
        if (it.entry || it.skip)
            continue;
        flush(); /* what a message after it sees includes every entry before it */
        if (it.msg != nullptr)
            handle_message(d, *it.msg);
    }
    flush();
}

} // namespace plogd
