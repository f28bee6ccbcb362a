/* The transport word the library exports for its platform; nothing in the
   library reads or writes it. */
#include "plog_err_msg.h"

extern "C" {
PLOG_API uint32_t rtq_q = 0;
}
