/* The error message to the persistent log daemon: a 24-byte big-endian
   header stamped with the time of sending, then the entry's bytes, handed to
   the transport as two gathered pieces so that the entry is never copied. */
#include <cerrno>
#include <cstdio>
#include <sys/time.h>

#include "base/plog_bytes.h"
#include "platform/plog_rtq.h"
#include "report/plog_report.h"

int send_err_msg_to_plog(int handle, uint16_t uuid, uint16_t file_type, uint16_t data_type,
                         uint16_t length, uint8_t tag, const void *msg, uint32_t opcode) noexcept
{
    if (uuid < 1 || uuid > PLOG_UUID_MAX)
        return -EINVAL;
    if (data_type < PLOG_DT_TEXT)
        return -EINVAL;
    if (file_type < 1 || file_type > PLOG_FILE_TYPE_MAX)
        return -EBADF;
    if (msg == nullptr)
        return -EFAULT;
    if (length < 1 || length > PLOG_MSG_ENTRY_MAX)
        return -EINVAL;

    timeval now{};
    if (gettimeofday(&now, nullptr) != 0)
        return errno > 0 ? -errno : -EIO;

    plog_msg_hdr_t hdr{};
    plog::store_be16(&hdr.uuid, uuid);
    plog::store_be16(&hdr.data_type, data_type);
    plog::store_be16(&hdr.length, length);
    hdr.tag = tag;
    plog::store_be32(&hdr.sec, static_cast<uint32_t>(now.tv_sec));
    plog::store_be32(&hdr.usec, static_cast<uint32_t>(now.tv_usec));
    plog::store_be16(&hdr.file_type, file_type);

    const rtq_piece_t pieces[2] = {{&hdr, sizeof hdr}, {msg, length}};
    const rtq_send_opts_t opts{1, pieces, 2, 1};
    if (rtq_send(handle, &plog::kDaemonAddr, opcode, nullptr, sizeof hdr + length, nullptr, 0,
                 &opts) != 0) {
        const int err = rtq_errno_get(handle);
        printf("%s: rtq_send() failure, errno=%d\n", "send_err_msg_to_plog", err);
        /* A transport that fails without an error number must still not
           read as success to the caller. */
        return err > 0 ? -err : -EIO;
    }
    return 0;
}
