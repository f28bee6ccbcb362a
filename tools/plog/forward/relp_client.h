/*
 * The client side of RELP, spoken here rather than through a library so
 * that every acknowledgement is seen: a session opens with "open" (offering
 * relp_version=0 and commands=syslog), each message goes out as a "syslog"
 * frame with its own transaction number, and the collector answers each
 * with "rsp" and that number once it holds the message. A frame is
 *
 *   TXNR SP COMMAND SP DATALEN [SP DATA] LF
 *
 * Transaction numbers run from 1 to 999,999,999 and then start again at 1.
 * Over TLS (GnuTLS) the collector's certificate must chain to the given
 * authority and carry the expected name; the forwarder shows its own
 * certificate in turn.
 */
#ifndef PLOG_TOOLS_PLOG_FORWARD_RELP_CLIENT_H
#define PLOG_TOOLS_PLOG_FORWARD_RELP_CLIENT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plog::fwd
{

struct RelpTarget {
    std::string host;
    std::string port;
};

/* "relp://HOST:PORT" (HOST may be "[v6 address]"); nothing when the text is
   not of that form. */
std::optional<RelpTarget> parse_relp_url(const std::string &url);

/* Certificates for a TLS session, loaded once at start so that a missing or
   unreadable file stops the forwarder before it runs. */
class TlsCredentials
{
  public:
    TlsCredentials();
    ~TlsCredentials();
    TlsCredentials(const TlsCredentials &) = delete;
    TlsCredentials &operator=(const TlsCredentials &) = delete;

    /* false with the reason (naming the file) in *why. */
    bool load(const std::string &ca, const std::string &cert, const std::string &key,
              std::string *why);
    void *native() const { return cred_; }

  private:
    void *cred_ = nullptr;
};

/* A response that the collector gave to a transaction. */
struct RelpAnswer {
    uint32_t txnr = 0;
    bool ok = false;  /* "200 ..." */
    std::string text; /* the status line, for a message */
};

class RelpSession
{
  public:
    RelpSession();
    ~RelpSession();
    RelpSession(const RelpSession &) = delete;
    RelpSession &operator=(const RelpSession &) = delete;

    /* Connects, completes the TLS handshake when tls is given (the name
       checked is tls_name, else the host) and the RELP open; false with the
       reason in *why. */
    bool open(const RelpTarget &target, const TlsCredentials *tls, const std::string &tls_name,
              int timeout_ms, std::string *why);
    bool is_open() const;

    /* Queues one syslog frame; its transaction number. */
    uint32_t queue_syslog(const std::string &message);
    /* Writes what is queued; false with the reason when the session broke. */
    bool flush(int timeout_ms, std::string *why);
    /* Waits up to timeout_ms for answers and adds those that came; false
       with the reason when the session broke (answers read before that are
       still added). */
    bool read_answers(int timeout_ms, std::vector<RelpAnswer> &out, std::string *why);
    /* Ends the session with "close", waiting briefly for its answer. */
    void close();
    /* Drops the connection at once. */
    void drop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace plog::fwd

#endif
