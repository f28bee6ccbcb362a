/* The daemon's message handling fed arbitrary datagrams: the input is a
   series of chunks (a kind byte, a 16-bit length, the bytes), each sent to
   the daemon's address either as a raw datagram (odd kinds) or framed by the
   transport under an opcode the kind picks, with the chunk as its payload;
   with the first byte's top bit set, the first chunk is first written as
   temperature_err.log (file type 7, 8 KiB), so that the start-up check and rebuild take it. They
   are taken and handled in batches as plogd does; afterwards every file in the store must be a
   sound ring of its file type and size. */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/plog_bytes.h"
#include "fuzz/fuzz_target.h"
#include "platform/plog_rtq.h"
#include "plog_err_msg.h"
#include "store/plog_store.h"
#include "tools/plogd/plogd_handlers.h"
#include "tools/plogd/plogd_log.h"
#include "tools/plogd/plogd_ring_check.h"

namespace
{

constexpr uint32_t kOpcodes[] = {
    PLOG_OPC_TEXT_ENTRY,   PLOG_OPC_EXCEPTION,      PLOG_OPC_STATS,         PLOG_OPC_EXPANSION,
    PLOG_OPC_CORRUPT_FILE, plog::kPlogdOpcCounters, PLOG_OPC_RAW_EXCEPTION, 4242};
constexpr size_t kQueued = 8; /* below the socket's queue length */

struct Rig {
    std::string store;
    std::string address;
    int daemon = -1; /* the daemon's handle */
    int client = -1; /* a named client, so that answers have somewhere to go */
    int raw = -1;    /* an unnamed socket for raw datagrams */
};

Rig &rig()
{
    static Rig *r = [] {
        plog::fuzz::setup_once();
        auto *x = new Rig;
        x->store = plog::fuzz::store_dir();
        const char *dir = std::getenv("RTQ_SOCKET_DIR");
        x->address = std::string(dir) + "/fe000000.1016";
        x->daemon = rtq_bind(plog::kRtqKindShow, static_cast<int>(PLOG_DAEMON_SAP),
                             plog::kRtqBindParams, "plogd");
        x->client = rtq_bind(plog::kRtqKindShow, plog::kRtqEphemeralSap, plog::kRtqBindParams,
                             plog::kRtqNameShow);
        x->raw = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (x->daemon < 0 || x->client < 0 || x->raw < 0)
            abort();
        /* The daemon's log lines are no part of the result. */
        if (std::getenv("PLOG_FUZZ_DAEMON_LOG") == nullptr)
            plogd::log_to(std::fopen("/dev/null", "w"));
        return x;
    }();
    return *r;
}

void send_raw(const Rig &r, const uint8_t *p, size_t n)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", r.address.c_str());
    (void)::sendto(r.raw, p, n, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
}

/* Takes what is queued and handles it as one batch, as plogd does. */
void drain(plogd::Daemon &d, bool &first)
{
    plog::RecvOptions take = plog::recv_any();
    take.words[4] = RTQ_RECV_NOWAIT;
    std::vector<rtq_desc_t> batch(plogd::kBatchMax);
    size_t n = 0;
    while (n < batch.size() && rtq_recv(d.handle, &batch[n], take.words) == 0)
        ++n;
    if (n > 0)
        plogd::handle_batch(d, batch.data(), n, first);
    first = false;
    for (size_t i = 0; i < n; ++i)
        rtq_drop(d.handle, &batch[i]);
    /* Answers to the client are read and thrown away. */
    rtq_desc_t m{};
    while (rtq_recv(rig().client, &m, take.words) == 0)
        rtq_drop(rig().client, &m);
}

void check_store(const std::string &dir)
{
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        uint32_t capacity = 0;
        for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft) {
            const plog_file_info_t *row = plog_get_filename(ft);
            if (row != nullptr && name == row->file_name)
                capacity = capacity == 0 ? row->max_size : std::min(capacity, row->max_size);
        }
        if (capacity == 0) {
            /* A damaged file the daemon rebuilt is kept beside it. */
            if (name.find(".corrupt-") != std::string::npos)
                continue;
            std::fprintf(stdout, "unexpected file %s\n", name.c_str());
            abort();
        }
        plog::image::Bytes bytes(static_cast<size_t>(std::filesystem::file_size(e.path())));
        FILE *f = std::fopen(e.path().c_str(), "rb");
        if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
            abort();
        std::fclose(f);
        if (!plogd::check_ring(bytes, capacity).ring)
            abort(); /* the daemon left a file it could not append to */
    }
}

} // namespace

void plog::fuzz::one_input(const uint8_t *data, size_t size)
{
    Rig &r = rig();
    for (const auto &e : std::filesystem::directory_iterator(r.store))
        std::filesystem::remove_all(e.path());

    /* The chunks. */
    struct Chunk {
        uint8_t kind;
        const uint8_t *p;
        size_t n;
    };
    std::vector<Chunk> chunks;
    for (size_t at = 0; at + 3 <= size && chunks.size() < 256;) {
        const uint8_t kind = data[at];
        size_t n = plog::load_be16(data + at + 1);
        at += 3;
        n = std::min(n, size - at);
        chunks.push_back({kind, data + at, n});
        at += n;
    }
    size_t next = 0;
    if (size > 0 && (data[0] & 0x80) != 0 && !chunks.empty()) {
        plog::fuzz::put_file("temperature_err.log", chunks[0].p, chunks[0].n);
        next = 1;
    }

    plogd::Stats stats;
    plog::PlogdCounters counters;
    plogd::Store store(r.store, stats, counters);
    store.load();
    plogd::Daemon d{r.daemon, store, stats, true, counters};
    bool first = true;
    size_t queued = 0;
    for (; next < chunks.size(); ++next) {
        const Chunk &c = chunks[next];
        if ((c.kind & 1) != 0) {
            send_raw(r, c.p, c.n);
        } else {
            const uint32_t opcode = kOpcodes[(c.kind >> 1) % std::size(kOpcodes)];
            rtq_desc_t request{};
            const bool ask = opcode == PLOG_OPC_STATS || opcode == PLOG_OPC_EXPANSION ||
                             opcode == plog::kPlogdOpcCounters;
            (void)rtq_send(r.client, &plog::kDaemonAddr, opcode, c.n > 0 ? c.p : nullptr,
                           static_cast<uint32_t>(c.n), ask ? &request : nullptr, 0, nullptr);
            rtq_drop(r.client, &request);
        }
        if (++queued == kQueued) {
            drain(d, first);
            queued = 0;
        }
    }
    drain(d, first);
    store.close_all();
    check_store(r.store);
}
