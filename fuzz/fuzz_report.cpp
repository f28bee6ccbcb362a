/* The reporting calls: the input picks a call and fills its arguments (the
   platform log's text, a board failure request with its sets, an exception
   or recover record) and the call reports to sockets bound at the daemon's,
   SAP 0's and the supervisor's addresses. What arrives must be whole: an error message's
   length field matches the bytes after its header. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

#include "base/plog_bytes.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "platform/host/rtq_frame.h"
#include "platform/plog_platform.h"
#include "plog_err_msg.h"

namespace
{

const uint32_t kParams[6] = {1, 0, 1024, 0, 0, 15};

/* Plain sockets bound where the daemon, SAP 0 and the supervisor listen, so
   that what arrives is read without waiting; and the reporting handle. */
struct Peers {
    int daemon = -1;
    int forward = -1;
    int supervisor = -1;
    int sender = -1;
};

int listen_at(const char *name)
{
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const char *dir = getenv("RTQ_SOCKET_DIR");
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (s < 0 || dir == nullptr ||
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s/%s", dir, name) >=
            static_cast<int>(sizeof sa.sun_path) ||
        bind(s, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0)
        abort();
    const int room = 1 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    return s;
}

const Peers &peers()
{
    static const Peers p = [] {
        Peers b;
        b.daemon = listen_at("fe000000.1016");
        b.forward = listen_at("fe000000.0");
        b.supervisor = listen_at("fe000001.0");
        b.sender = rtq_bind(4, -1, kParams, "fuzz sender");
        if (b.sender < 0)
            abort();
        return b;
    }();
    return p;
}

/* Reads everything queued at s: every datagram must be a well-formed frame,
   and an error message must hold its entry whole. */
void drain(int s)
{
    static uint8_t buf[rtq::kFrameHeader + rtq::kMaxPayload + 1];
    for (;;) {
        const ssize_t n = recv(s, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0)
            return;
        rtq::Frame f{};
        if (!rtq::frame_decode(buf, static_cast<size_t>(n), f))
            abort();
        const uint8_t *p = buf + rtq::kFrameHeader;
        if ((f.opcode == PLOG_OPC_TEXT_ENTRY || f.opcode == PLOG_OPC_EXCEPTION) &&
            (f.payload_len < sizeof(plog_msg_hdr_t) ||
             plog::load_be16(p + 4) != f.payload_len - sizeof(plog_msg_hdr_t)))
            abort();
    }
}

} // namespace

void plog::fuzz::one_input(const uint8_t *data, size_t size)
{
    plog::fuzz::setup_once();
    const Peers &pp = peers();
    plog::fuzz::Input in(data, size);
    const uint8_t pick = in.u8();
    /* Now and then a handle that is not one. */
    const int handle = (pick & 0x80) != 0 ? static_cast<int>(in.u8()) - 1 : pp.sender;

    switch (pick % 4) {
    case 0: {
        const std::string text = in.text();
        if ((pick & 4) != 0)
            brik_platform_log(handle, "%s", text.c_str());
        else
            brik_platform_log(handle, "%u:%s:%d", in.u32(), text.c_str(),
                              static_cast<int>(in.u32()));
        break;
    }
    case 1: {
        uint64_t ports[8];
        uint64_t insts[4];
        plog_brik_err_t req{};
        req.uuid = in.u16();
        req.file_type = in.u16();
        req.tag = in.u8();
        req.kind = static_cast<int32_t>(in.u32());
        const uint8_t parts = in.u8();
        in.bytes(ports, sizeof ports);
        in.bytes(insts, sizeof insts);
        const std::string msg = in.text();
        req.ports = (parts & 1) != 0 ? ports : nullptr;
        req.insts = (parts & 2) != 0 ? insts : nullptr;
        req.msg = (parts & 4) != 0 ? nullptr : msg.c_str();
        libplog_brik_err_log(handle, (parts & 8) != 0 ? nullptr : &req);
        break;
    }
    case 2: {
        plog_exception_t rec;
        in.bytes(&rec, sizeof rec);
        /* Low severities wait a second before the supervisor's message: the
           wait is the specified behaviour, not a finding, and would stall
           the replay (the fuzz build does not wait). */
#ifndef PLOG_FUZZING
        if (rec.severity <= 1)
            rec.severity = 2;
#endif
        libplog_report_exception(handle, (pick & 8) != 0 ? nullptr : &rec);
        break;
    }
    default: {
        plog_exception_recover_t rec;
        in.bytes(&rec, sizeof rec);
        libplog_report_exception_recover(handle, (pick & 8) != 0 ? nullptr : &rec);
        break;
    }
    }
    drain(pp.daemon);
    drain(pp.forward);
    drain(pp.supervisor);
}
