/* Shared pieces of the driver and entry point tests: the exact texts that a
   walk prints, a stand-in daemon endpoint that collects corrupt-file notices,
   and a call of the file-type driver with its output. */
#ifndef PLOG_TESTS_SHOW_DRIVER_SUPPORT_H
#define PLOG_TESTS_SHOW_DRIVER_SUPPORT_H

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/plog_platform.h"
#include "plog_err_msg.h"
#include "tests/support/fixture.h"
#include "tests/support/text.h"

namespace plog::test
{

inline constexpr uint32_t kT = 1041480306; /* 01/02/03-04:05:06 UTC */
inline constexpr const char *kTText = "01/02/03-04:05:06";

/* What the text printer prints for an entry (TZ=UTC). */
inline std::string text_out(uint32_t sec, const std::string &text, uint32_t usec = 0)
{
    const time_t t = sec;
    struct tm tm {
    };
    gmtime_r(&t, &tm);
    char when[64];
    strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &tm);
    std::string prefix = when;
    if (usec != 0) {
        char us[32];
        snprintf(us, sizeof us, " (%6u us)", usec);
        prefix += us;
    }
    return "\n\n" + prefix + " \n" + text;
}

/* The slow-port heading, printed at the start of every walk of file type 96. */
inline const std::string kSlowportHeading =
    "\n"
    "--------------------------------------------------------------------------\n"
    "| admin  | slowport  | oper  |            Timestamp         | Interface\n"
    "| delay  | detection | delay |                              |     \n"
    "| (ms)   | count     | (ms)  |                              |     \n"
    "--------------------------------------------------------------------------\n";

/* The line the collecting walk prints when it ends. */
inline const std::string kCollectLine =
    "plog_show_data_type: *count thing...should not have entered this part\n";

/* One message received at the daemon's address. */
struct Received {
    uint32_t opcode;
    Bytes payload;
};

/* Binds the persistent log daemon's address (fe000000.1016) in the test's
   socket directory, so that corrupt-file notices can be read back. */
class DaemonEndpoint
{
  public:
    DaemonEndpoint()
    {
        static const uint32_t kParams[6] = {1, 0, 1024, 0, 0, 15};
        unsetenv("RTQ_NODE");
        handle_ = rtq_bind(2, static_cast<int>(PLOG_DAEMON_SAP), kParams, "test daemon");
    }
    ~DaemonEndpoint()
    {
        if (handle_ >= 0)
            rtq_unbind(handle_, 0);
        unsetenv("RTQ_RECV_TIMEOUT_MS");
    }
    DaemonEndpoint(const DaemonEndpoint &) = delete;
    DaemonEndpoint &operator=(const DaemonEndpoint &) = delete;

    bool bound() const { return handle_ >= 0; }

    /* Everything that has arrived; waits at most `wait_ms` for each further
       message, so call it after the show has returned. */
    std::vector<Received> drain(int wait_ms = 200)
    {
        setenv("RTQ_RECV_TIMEOUT_MS", std::to_string(wait_ms).c_str(), 1);
        std::vector<Received> got;
        const uint32_t opts[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (;;) {
            rtq_desc_t msg{};
            if (rtq_recv(handle_, &msg, opts) != 0)
                break;
            Received r{rtq_opc_get(&msg), {}};
            const auto *p = static_cast<const uint8_t *>(rtq_payload_get(&msg));
            if (p != nullptr)
                r.payload.assign(p, p + rtq_payload_len_get(&msg));
            rtq_drop(handle_, &msg);
            got.push_back(r);
        }
        return got;
    }

  private:
    int handle_ = -1;
};

/* The corrupt-file notice's payload: file type and valid entries, both
   32-bit big-endian. */
inline Bytes notice_payload(uint32_t file_type, uint32_t valid)
{
    return Bytes{static_cast<uint8_t>(file_type >> 24), static_cast<uint8_t>(file_type >> 16),
                 static_cast<uint8_t>(file_type >> 8),  static_cast<uint8_t>(file_type),
                 static_cast<uint8_t>(valid >> 24),     static_cast<uint8_t>(valid >> 16),
                 static_cast<uint8_t>(valid >> 8),      static_cast<uint8_t>(valid)};
}

/* The driver's arguments, every filter 0 unless set. */
struct DriverCall {
    const char *start = nullptr;
    const char *end = nullptr;
    uint16_t file_type = PLOG_FT_MISC;
    const plog_card_info_t *card = nullptr;
    uint16_t uuid = 0;
    uint16_t data_type = 0;
    uint8_t tag = 0;
    uint32_t entry_limit = 0;
};

struct Shown {
    int rc;
    std::string out;
};

inline Shown show_file_type(const DriverCall &c)
{
    Shown s{0, {}};
    s.out = capture_stdout([&] {
        s.rc = plog_show_file_type(c.start, c.end, &c.file_type, c.card, 0, &c.uuid, &c.data_type,
                                   &c.tag, &c.entry_limit);
    });
    return s;
}

} // namespace plog::test

#endif
