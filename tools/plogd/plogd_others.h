/* Stand-ins for the switch's other receivers (the raw forward at node
   0xFE000000 SAP 0, the supervisor at node 0xFE000001 SAP 0): with
   --log-others plogd binds them too and logs what reaches them, so that a
   host run of the reporting commands has somebody to talk to. */
#ifndef PLOGD_OTHERS_H
#define PLOGD_OTHERS_H

#include <pthread.h>

#include <cstdint>
#include <vector>

namespace plogd
{

class OtherReceivers
{
  public:
    OtherReceivers() = default;
    ~OtherReceivers() { stop(); }
    OtherReceivers(const OtherReceivers &) = delete;
    OtherReceivers &operator=(const OtherReceivers &) = delete;

    /* Binds every address nobody else holds and starts its listener; an
       address already taken (by a test, say) is logged and left alone.
       Called before any other thread runs: the bind reads RTQ_NODE. */
    void start();
    /* Unbinds, which wakes the listeners, and joins them. */
    void stop();

    struct Listener {
        uint32_t node;
        int handle;
        pthread_t thread;
    };

  private:
    std::vector<Listener> listeners_;
};

} // namespace plogd

#endif
