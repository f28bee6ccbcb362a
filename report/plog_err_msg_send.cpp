/* The error message to the persistent log daemon: a 24-byte big-endian
   header stamped with the time of sending, then the entry's bytes. The
   entry goes either as a second piece after the header, so that a caller's
   entry is never copied here, or, when the caller built it straight after
   room for the header, as one piece: the transport then sends one
   contiguous datagram. */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

#include "base/plog_bytes.h"
#include "platform/plog_rtq.h"
#include "report/plog_report.h"

namespace
{

/* Checks the entry's fields and stamps the header. 0, or the negative error
   of send_err_msg_to_plog. */
int stamp_header(plog_msg_hdr_t &hdr, uint16_t uuid, uint16_t file_type, uint16_t data_type,
                 uint16_t length, uint8_t tag, bool have_msg) noexcept
{
    if (uuid < 1 || uuid > PLOG_UUID_MAX)
        return -EINVAL;
    if (data_type < PLOG_DT_TEXT)
        return -EINVAL;
    if (file_type < 1 || file_type > PLOG_FILE_TYPE_MAX)
        return -EBADF;
    if (!have_msg)
        return -EFAULT;
    if (length < 1 || length > PLOG_MSG_ENTRY_MAX)
        return -EINVAL;

    timeval now{};
    if (gettimeofday(&now, nullptr) != 0)
        return errno > 0 ? -errno : -EIO;

    hdr = plog_msg_hdr_t{};
    plog::store_be16(&hdr.uuid, uuid);
    plog::store_be16(&hdr.data_type, data_type);
    plog::store_be16(&hdr.length, length);
    hdr.tag = tag;
    plog::store_be32(&hdr.sec, static_cast<uint32_t>(now.tv_sec));
    plog::store_be32(&hdr.usec, static_cast<uint32_t>(now.tv_usec));
    plog::store_be16(&hdr.file_type, file_type);
    return 0;
}

int send_pieces(int handle, uint32_t opcode, const rtq_piece_t *pieces, uint32_t npieces,
                uint32_t total) noexcept
{
    const rtq_send_opts_t opts{1, pieces, npieces, 1};
    if (rtq_send(handle, &plog::kDaemonAddr, opcode, nullptr, total, nullptr, 0, &opts) != 0) {
        const int err = rtq_errno_get(handle);
        printf("%s: rtq_send() failure, errno=%d\n", "send_err_msg_to_plog", err);
        /* A transport that fails without an error number must still not
           read as success to the caller. */
        return err > 0 ? -err : -EIO;
    }
    return 0;
}

} // namespace

int send_err_msg_to_plog(int handle, uint16_t uuid, uint16_t file_type, uint16_t data_type,
                         uint16_t length, uint8_t tag, const void *msg, uint32_t opcode) noexcept
{
    plog_msg_hdr_t hdr;
    if (const int rc = stamp_header(hdr, uuid, file_type, data_type, length, tag, msg != nullptr))
        return rc;
    const rtq_piece_t pieces[2] = {{&hdr, sizeof hdr}, {msg, length}};
    return send_pieces(handle, opcode, pieces, 2, sizeof hdr + length);
}

int send_err_msg_in_place(int handle, uint16_t uuid, uint16_t file_type, uint16_t data_type,
                          uint16_t length, uint8_t tag, uint8_t *buf, uint32_t opcode) noexcept
{
    plog_msg_hdr_t hdr;
    if (const int rc = stamp_header(hdr, uuid, file_type, data_type, length, tag, buf != nullptr))
        return rc;
    std::memcpy(buf, &hdr, sizeof hdr);
    const rtq_piece_t piece{buf, static_cast<uint32_t>(sizeof hdr + length)};
    return send_pieces(handle, opcode, &piece, 1, piece.len);
}
