/*
 * Exception and recovery reports. An exception record goes, as its
 * destination flags say, to the persistent log daemon as an error message,
 * raw to SAP 0 of the daemon's node, and to the supervisor in the
 * supervisor's own layout; a recover record goes to the daemon and raw to
 * SAP 0. Every step runs even when an earlier one failed; the result is the
 * code of the last step that failed.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "base/plog_bytes.h"
#include "platform/plog_rtq.h"
#include "platform/plog_wire.h"
#include "report/plog_report.h"

namespace
{

constexpr const char *kReportFn = "libplog_report_exception";
constexpr const char *kRecoverFn = "libplog_report_exception_recover";
constexpr const char *kSupFn = "send_exception_to_sup";

/* The supervisor exception message (platform/plog_wire.h): its fixed part,
   then the TLV area. */
using plog::wire::SupException;
constexpr size_t kSupFixedSize = sizeof(SupException);
constexpr uint32_t kTlvAreaLimit = plog::wire::kSupTlvAreaLimit;

struct SeverityClass {
    uint8_t first;  /* byte 1 */
    uint8_t second; /* byte 8 */
};

/* Indexed by severity 0..6; every larger severity shares the last row. */
constexpr SeverityClass kSeverityClasses[8] = {{2, 1}, {2, 2}, {1, 2}, {3, 2},
                                               {4, 2}, {5, 2}, {1, 3}, {1, 4}};

/* The supervisor's four little-endian fields; everything else on the wire
   is big-endian and goes through plog_bytes.h. */
void store_le16(uint8_t *p, uint16_t v) noexcept
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void store_le32(uint8_t *p, uint32_t v) noexcept
{
    store_le16(p, static_cast<uint16_t>(v));
    store_le16(p + 2, static_cast<uint16_t>(v >> 16));
}

/* The one-second pause before a low-severity supervisor message; a signal
   does not cut it short. */
void pause_one_second() noexcept
{
#ifndef PLOG_FUZZING /* the fuzz build does not wait: a run takes no time */
    timespec left{1, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
#endif
}

/* A transport result other than 0 is a failure; the value the caller gets
   for it is kept negative so that it never reads as success. */
int failed_send_code(int rc) noexcept
{
    return rc < 0 ? rc : -EIO;
}

} // namespace

namespace plog
{

void stamp_exception_time(plog_exception_t *rec) noexcept
{
    if (load_be32(&rec->sec) != 0 || load_be32(&rec->usec) != 0)
        return;
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0)
        return;
    store_be32(&rec->sec, static_cast<uint32_t>(now.tv_sec));
    store_be32(&rec->usec, static_cast<uint32_t>(now.tv_usec));
}

} // namespace plog

int send_exception_to_sup(int handle, plog_exception_t *rec) noexcept
{
    if (rec == nullptr)
        return EFAULT;
    /* Summed wide so that no platform answer can wrap it into range. */
    const uint64_t area_size =
        uint64_t{tlv_size_get(sizeof rec->port_bitmap)} + tlv_size_get(sizeof rec->inst_bitmap) + 4;
    if (area_size >= kTlvAreaLimit) {
        printf("%s: TLV area of %llu bytes does not fit its 8-bit size\n", kSupFn,
               static_cast<unsigned long long>(area_size));
        return EMSGSIZE;
    }
    const auto tlv_size = static_cast<uint32_t>(area_size);
    uint8_t msg[kSupFixedSize + kTlvAreaLimit] = {};
    SupException sup{};

    const int slot_rc = card_get_slot_num(&sup.slot);
    if (slot_rc != 0) {
        printf("%s: card_get_slot_num() failed: %#x\n", kSupFn, static_cast<unsigned>(slot_rc));
        return slot_rc;
    }
    const SeverityClass cls = kSeverityClasses[rec->severity < 7 ? rec->severity : 7];
    sup.class1 = cls.first;
    sup.class2 = cls.second;

    plog::stamp_exception_time(rec);
    const uint32_t sec = plog::load_be32(&rec->sec);
    store_le32(sup.word, plog::load_be32(&rec->ex_word));
    store_le16(sup.code_a, plog::load_be16(&rec->code_a));
    store_le32(sup.code, plog_exception_code(rec));
    sup.byte = rec->ex_byte;
    store_le32(sup.id, plog::load_be32(&rec->ex_id));
    memcpy(sup.text, rec->text, strnlen(rec->text, sizeof sup.text));
    sup.text[sizeof sup.text - 1] = 0;
    plog::store_be32(sup.sec, sec);
    plog::store_be32(sup.sec_again, sec);
    plog::store_be32(sup.usec, plog::load_be32(&rec->usec));
    sup.code_b_high = static_cast<uint8_t>(plog::load_be16(&rec->code_b) >> 8);
    memcpy(msg, &sup, sizeof sup);

    uint8_t *area = &msg[kSupFixedSize];
    int rc = tlv_array_add_tlv(area, tlv_size, plog::wire::kSupTlvPorts, sizeof rec->port_bitmap,
                               rec->port_bitmap, 1);
    if (rc == 0)
        rc = tlv_array_add_tlv(area, tlv_size, plog::wire::kSupTlvInsts, sizeof rec->inst_bitmap,
                               rec->inst_bitmap, 1);
    if (rc != 0) {
        printf("%s: tlv_array_add_tlv() failure: %#x\n", kSupFn, static_cast<unsigned>(rc));
        return rc;
    }

    if (rtq_send(handle, &plog::kSupervisorAddr, PLOG_OPC_SUP_EXCEPTION, msg,
                 kSupFixedSize + tlv_size, nullptr, 0, nullptr) != 0) {
        const int err = rtq_errno_get(handle);
        printf("%s: rtq_send() failure, errno=%d\n", kSupFn, err);
        return err > 0 ? err : EIO;
    }
    return 0;
}

extern "C" PLOG_API int libplog_report_exception(int handle, plog_exception_t *rec) noexcept
{
    if (rec == nullptr)
        return -EFAULT;
    const uint32_t dest = plog::load_be32(&rec->dest_flags);
    if (dest == 0)
        return 0;
    plog::stamp_exception_time(rec);

    int result = 0;
    if ((dest & (PLOG_EXC_DEST_PLOG | PLOG_EXC_DEST_FWD)) != 0) {
        const int rc =
            send_err_msg_to_plog(handle, PLOG_UUID_EXCEPTION, PLOG_FT_EXCEPTION, PLOG_DT_EXCEPTION,
                                 sizeof *rec, 8, rec, PLOG_OPC_EXCEPTION);
        if (rc != 0) {
            printf("%s: send_err_msg_to_plog() failed: %#x\n", kReportFn,
                   static_cast<unsigned>(rc));
            result = rc;
        }
    }
    if ((dest & PLOG_EXC_DEST_FWD) != 0) {
        const int rc = rtq_send(handle, &plog::kForwardAddr, PLOG_OPC_RAW_EXCEPTION, rec,
                                sizeof *rec, nullptr, 0, nullptr);
        if (rc != 0) {
            printf("%s: rtq_send() failed: %d\n", kReportFn, rtq_errno_get(handle));
            result = failed_send_code(rc);
        }
    }
    if ((dest & PLOG_EXC_DEST_SUP) != 0) {
        if (rec->severity <= 1)
            pause_one_second();
        const int rc = send_exception_to_sup(handle, rec);
        if (rc != 0) {
            printf("%s: send_exception_to_sup() failed: %#x\n", kReportFn,
                   static_cast<unsigned>(rc));
            result = rc;
        }
    }
    return result;
}

extern "C" PLOG_API int
libplog_report_exception_recover(int handle, const plog_exception_recover_t *rec) noexcept
{
    if (rec == nullptr)
        return -EFAULT;
    const uint32_t dest = plog::load_be32(&rec->dest_flags);
    if (dest == 0)
        return 0;

    int result = 0;
    if ((dest & (PLOG_EXC_DEST_PLOG | PLOG_EXC_DEST_FWD)) != 0) {
        if (rtq_send(handle, &plog::kDaemonAddr, PLOG_OPC_RECOVER, rec, sizeof *rec, nullptr, 0,
                     nullptr) != 0) {
            printf("%s: rtq_send() failed, errno=%d\n", kRecoverFn, rtq_errno_get(handle));
            result = -1;
        }
    }
    if ((dest & PLOG_EXC_DEST_FWD) != 0) {
        const int rc = rtq_send(handle, &plog::kForwardAddr, PLOG_OPC_RAW_RECOVER, rec, sizeof *rec,
                                nullptr, 0, nullptr);
        if (rc != 0) {
            printf("%s: rtq_send() failed: %d\n", kRecoverFn, rtq_errno_get(handle));
            result = failed_send_code(rc);
        }
    }
    return result;
}
