/* A stand-in daemon for the statistics request: binds the daemon's address
   and answers one request, from a thread of its own, with a given opcode and
   payload through rtq_reply. */
#ifndef PLOG_TESTS_STAT_RESPONDER_H
#define PLOG_TESTS_STAT_RESPONDER_H

#include <cstdint>
#include <thread>
#include <vector>

#include "base/plog_bytes.h"
#include "tests/report/report_endpoint.h"

namespace plog::test
{

/* An answer holding every uuid's two words, all 0 to begin with. */
inline std::vector<uint8_t> stat_answer()
{
    return std::vector<uint8_t>(PLOG_UUID_SLOTS * 8, 0);
}

inline void stat_set(std::vector<uint8_t> &answer, unsigned uuid, uint32_t logs, uint32_t size)
{
    store_be32(&answer[uuid * 8], logs);
    store_be32(&answer[uuid * 8 + 4], size);
}

class StatResponder
{
  public:
    /* The environment (socket directory, receive wait) must be set up before,
       and left alone while the thread runs. */
    StatResponder(uint32_t opcode, std::vector<uint8_t> answer)
        : opcode_(opcode), answer_(std::move(answer))
    {
        if (daemon_.ok())
            thread_ = std::thread([this] { serve(); });
    }
    ~StatResponder()
    {
        if (thread_.joinable())
            thread_.join();
    }
    StatResponder(const StatResponder &) = delete;
    StatResponder &operator=(const StatResponder &) = delete;

    /* Waits for the one exchange; what the request looked like. */
    bool served()
    {
        if (thread_.joinable())
            thread_.join();
        return served_;
    }
    uint32_t request_opcode() const { return request_opcode_; }
    uint32_t request_length() const { return request_length_; }

  private:
    void serve()
    {
        rtq_desc_t msg{};
        const uint32_t opts[10] = {1};
        if (rtq_recv(daemon_.handle(), &msg, opts) != 0)
            return;
        request_opcode_ = rtq_opc_get(&msg);
        request_length_ = rtq_payload_len_get(&msg);
        served_ = rtq_reply(daemon_.handle(), &msg, opcode_, answer_.data(),
                            static_cast<uint32_t>(answer_.size())) == 0;
        rtq_drop(daemon_.handle(), &msg);
    }

    Daemon daemon_;
    uint32_t opcode_;
    std::vector<uint8_t> answer_;
    std::thread thread_;
    bool served_ = false;
    uint32_t request_opcode_ = 0;
    uint32_t request_length_ = 0;
};

} // namespace plog::test

#endif
