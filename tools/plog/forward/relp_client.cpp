/*
 * Runs the client side of a RELP session over a non-blocking TCP socket, either plain or under
 * GnuTLS. Outgoing frames are appended to one buffer and leave it on a flush; received bytes
 * gather in a second buffer, from which whole frames are cut and turned into answers. A session
 * has to be opened before it can be flushed or read, and opening clears both buffers and restarts
 * the numbering. A failed flush or read drops the connection with whatever was queued, so the
 * caller has to queue unanswered messages again on a new session.
 */
#include "tools/plog/forward/relp_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace plog::fwd
{

namespace
{

// Nine digits at most, which is also the longest number take_frame accepts.
constexpr uint32_t kMaxTxnr = 999999999;
/* The collector's answers are short; a frame much longer is not RELP. */
constexpr size_t kMaxAnswerData = 64 * 1024;

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait forever", which a deadline just
// passed would otherwise produce.
int remaining_ms(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Returns false so that a caller can store the reason and leave in one statement. The pointer may
// be null, as it is when close() ignores the reasons.
bool fail(std::string *why, const std::string &text)
{
    if (why != nullptr)
        *why = text;
    return false;
}

std::string tls_error(int rc)
{
    return gnutls_strerror(rc);
}

} // namespace

std::optional<RelpTarget> parse_relp_url(const std::string &url)
{
    const std::string scheme = "relp://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return std::nullopt;
    std::string rest = url.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    RelpTarget t;
    size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return std::nullopt;
        t.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        // Without brackets only one colon is accepted: in "::1:2514" the first and last colon
        // differ, and where the address ends would be ambiguous.
        colon = rest.rfind(':');
        if (colon == std::string::npos || rest.find(':') != colon)
            return std::nullopt;
        t.host = rest.substr(0, colon);
    }
    t.port = rest.substr(colon + 1);
    // Digits only, and at most five of them, so that stol below can neither throw nor overflow;
    // the range check then refuses values such as 0 or 70000.
    if (t.host.empty() || t.port.empty() || t.port.size() > 5 ||
        t.port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long port = std::stol(t.port);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return t;
}

TlsCredentials::TlsCredentials() = default;

TlsCredentials::~TlsCredentials()
{
    if (cred_ != nullptr)
        gnutls_certificate_free_credentials(static_cast<gnutls_certificate_credentials_t>(cred_));
}

bool TlsCredentials::load(const std::string &ca, const std::string &cert, const std::string &key,
                          std::string *why)
{
    /* Opened first, so that the message names the file and the system's
       error rather than a parser's. */
    for (const std::string *f : {&ca, &cert, &key}) {
        const int fd = ::open(f->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return fail(why, *f + ": " + strerror(errno));
        ::close(fd);
    }
    gnutls_certificate_credentials_t c = nullptr;
    int rc = gnutls_certificate_allocate_credentials(&c);
    if (rc < 0)
        return fail(why, "TLS: " + tls_error(rc));
    // Stored before the files are parsed, so that the destructor frees the credentials even when a
    // later step fails.
    cred_ = c;
    // The result is the number of certificates read, so zero is a failure too: the file was
    // readable but held no authority.
    rc = gnutls_certificate_set_x509_trust_file(c, ca.c_str(), GNUTLS_X509_FMT_PEM);
    if (rc <= 0)
        return fail(why, ca + ": no certificate authority could be read from it" +
                             (rc < 0 ? " (" + tls_error(rc) + ")" : std::string()));
    rc = gnutls_certificate_set_x509_key_file(c, cert.c_str(), key.c_str(), GNUTLS_X509_FMT_PEM);
    if (rc < 0)
        return fail(why, cert + " and " + key + ": not a certificate and its key (" +
                             tls_error(rc) + ")");
    return true;
}

// The connection's state. An fd of -1 means not connected, and a null tls means plain TCP; `out`
// holds bytes still to be written and `in` bytes received but not yet parsed.
struct RelpSession::Impl {
    int fd = -1;
    gnutls_session_t tls = nullptr;
    uint32_t next_txnr = 1;
    std::string out;
    std::string in;

    ~Impl() { drop(); }

    void drop()
    {
        // The TLS session goes before the descriptor it uses. Both buffers are emptied because
        // half a frame left from one connection would break the framing of the next.
        if (tls != nullptr) {
            gnutls_deinit(tls);
            tls = nullptr;
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        out.clear();
        in.clear();
    }

    uint32_t take_txnr()
    {
        const uint32_t t = next_txnr;
        // After 999999999 comes 1, so zero is never handed out.
        next_txnr = next_txnr == kMaxTxnr ? 1 : next_txnr + 1;
        return t;
    }

    // Transaction 2 with command "syslog" and data "hi" becomes "2 syslog 2 hi" and a line feed.
    // With no data the space after the length is left out too, as in "3 close 0".
    void queue(uint32_t txnr, const char *command, const std::string &data)
    {
        out += std::to_string(txnr);
        out += ' ';
        out += command;
        out += ' ';
        out += std::to_string(data.size());
        if (!data.empty()) {
            out += ' ';
            out += data;
        }
        out += '\n';
    }

    bool wait_fd(short events, int timeout_ms)
    {
        pollfd p{fd, events, 0};
        int rc;
        do
            rc = ::poll(&p, 1, timeout_ms);
        while (rc < 0 && errno == EINTR);
        // Also true when poll reports an error or a hangup; the caller's next call on the socket
        // then finds the actual reason.
        return rc > 0;
    }

    // Writes the whole of `out`. The deadline is looked at only when the socket takes no more, so
    // even a timeout of zero sends what fits at once.
    bool write_all(int timeout_ms, std::string *why)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        size_t done = 0;
        while (done < out.size()) {
            ssize_t w;
            bool again;
            if (tls != nullptr) {
                // GnuTLS expects a send that was interrupted to be repeated with the same data,
                // which holds here because neither `out` nor `done` changes before the retry.
                w = gnutls_record_send(tls, out.data() + done, out.size() - done);
                again = w == GNUTLS_E_AGAIN || w == GNUTLS_E_INTERRUPTED;
                if (w < 0 && !again) {
                    out.erase(0, done);
                    return fail(why, "TLS send: " + tls_error(static_cast<int>(w)));
                }
            } else {
                // MSG_NOSIGNAL makes a connection closed by the peer come back as an error instead
                // of a SIGPIPE that would end the process.
                w = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
                again = w < 0 && (errno == EAGAIN || errno == EINTR);
                if (w < 0 && !again) {
                    out.erase(0, done);
                    return fail(why, std::string("send: ") + strerror(errno));
                }
            }
            if (again || w == 0) {
                if (remaining_ms(deadline) == 0 || !wait_fd(POLLOUT, remaining_ms(deadline))) {
                    out.erase(0, done);
                    return fail(why, "the collector takes no data (timed out)");
                }
                continue;
            }
            done += static_cast<size_t>(w);
        }
        out.clear();
        return true;
    }

    /* Reads what has come within timeout_ms into `in`; false with the reason
       when the connection ended or failed. */
    bool read_some(int timeout_ms, std::string *why)
    {
        // GnuTLS may already hold decrypted bytes that poll cannot see on the socket; waiting for
        // POLLIN would then stall with data at hand.
        const bool pending = tls != nullptr && gnutls_record_check_pending(tls) > 0;
        // A timeout is no failure: the call returns true with nothing added to `in`.
        if (!pending && !wait_fd(POLLIN, timeout_ms))
            return true;
        char buf[16384];
        for (;;) {
            ssize_t n;
            if (tls != nullptr) {
                n = gnutls_record_recv(tls, buf, sizeof buf);
                if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
                    return true;
                if (n < 0)
                    return fail(why, "TLS receive: " + tls_error(static_cast<int>(n)));
            } else {
                n = ::recv(fd, buf, sizeof buf, 0);
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    return true;
                if (n < 0)
                    return fail(why, std::string("receive: ") + strerror(errno));
            }
            // Zero is the peer's orderly end of stream. Bytes appended by earlier rounds stay in
            // `in`, so read_answers can still use them.
            if (n == 0)
                return fail(why, "the collector closed the connection");
            /* The collector answers each message with a small write of its
               own; acknowledged at once, the next one is not held back
               waiting for a delayed TCP acknowledgement (Linux turns this
               off again by itself, so it is set after every read). */
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            in.append(buf, static_cast<size_t>(n));
            // A short read suggests that nothing more is waiting and saves a further call; a full
            // buffer goes round again until the socket would block.
            if (static_cast<size_t>(n) < sizeof buf &&
                (tls == nullptr || gnutls_record_check_pending(tls) == 0))
                return true;
        }
    }

    // On partial, `in` is left untouched and the frame is parsed again from its start once more
    // bytes have come. On bad there is no way to find the next frame, so the session has to end.
    enum class Parse { frame, partial, bad };

    /* One frame off the front of `in`. */
    Parse take_frame(uint32_t &txnr, std::string &command, std::string &data)
    {
        size_t i = 0;
        auto number = [&](uint64_t &v, size_t max_digits) {
            const size_t start = i;
            v = 0;
            while (i < in.size() && in[i] >= '0' && in[i] <= '9' && i - start < max_digits)
                v = v * 10 + static_cast<uint64_t>(in[i++] - '0');
            return i > start;
        };
        uint64_t t = 0, len = 0;
        // Running out of bytes before a digit means that more may come; any other byte in that
        // place is an error. A tenth digit is left unread and fails the space check below.
        if (!number(t, 9))
            return i >= in.size() ? Parse::partial : Parse::bad;
        if (i >= in.size())
            return Parse::partial;
        if (in[i++] != ' ')
            return Parse::bad;
        const size_t cmd_start = i;
        while (i < in.size() && in[i] >= 'a' && in[i] <= 'z' && i - cmd_start < 32)
            ++i;
        if (i >= in.size())
            return Parse::partial;
        if (in[i] != ' ' || i == cmd_start)
            return Parse::bad;
        command = in.substr(cmd_start, i - cmd_start);
        ++i;
        if (!number(len, 9))
            return i >= in.size() ? Parse::partial : Parse::bad;
        // Checked before waiting for the data, so that a huge announced length cannot make `in`
        // grow while the frame stays partial.
        if (len > kMaxAnswerData)
            return Parse::bad;
        // A length at the very end of the buffer may be cut short, as the 1 of a 12 would be, so
        // it counts only once the byte after it is there.
        if (len > 0) {
            if (i >= in.size())
                return Parse::partial;
            if (in[i++] != ' ')
                return Parse::bad;
        }
        // The extra one is the closing line feed, which the length does not include.
        if (in.size() < i + len + 1)
            return Parse::partial;
        data = in.substr(i, len);
        i += len;
        if (in[i++] != '\n')
            return Parse::bad;
        in.erase(0, i);
        txnr = static_cast<uint32_t>(t);
        return Parse::frame;
    }

    /* Answers in `in` into out; false on a frame that is not RELP, or on the
       collector's own close. */
    bool drain(std::vector<RelpAnswer> &got, std::string *why)
    {
        for (;;) {
            uint32_t txnr = 0;
            std::string command, data;
            const Parse p = take_frame(txnr, command, data);
            if (p == Parse::partial)
                return true;
            if (p == Parse::bad)
                return fail(why, "the collector sent something that is not RELP");
            if (command == "serverclose")
                return fail(why, "the collector ended the session");
            // Commands other than these two are skipped without a reply.
            if (command != "rsp")
                continue;
            RelpAnswer a;
            a.txnr = txnr;
            // Only the first line is kept: the answer to "open" carries the collector's offers on
            // the lines after its status. Without a line feed, the whole data is the status.
            a.text = data.substr(0, data.find('\n'));
            a.ok = a.text.compare(0, 3, "200") == 0;
            got.push_back(std::move(a));
        }
    }
};

RelpSession::RelpSession() : impl_(std::make_unique<Impl>()) {}
RelpSession::~RelpSession() = default;

bool RelpSession::is_open() const
{
    return impl_->fd >= 0;
}

// Resolving, connecting, the TLS handshake and the RELP open follow in that order, and each
// failure leaves the session closed. After success is_open() is true and transaction 1 has been
// used up.
bool RelpSession::open(const RelpTarget &target, const TlsCredentials *tls,
                       const std::string &tls_name, int timeout_ms, std::string *why)
{
    Impl &s = *impl_;
    s.drop();
    s.next_txnr = 1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const int gai = getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &res);
    if (gai != 0)
        return fail(why, target.host + ": " + gai_strerror(gai));
    std::string last = "no address";
    // Addresses are tried in the resolver's order against one shared deadline; if none connects,
    // the reason of the last one is reported.
    for (addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                ai->ai_protocol);
        if (fd < 0) {
            last = strerror(errno);
            continue;
        }
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
            last = strerror(errno);
            ::close(fd);
            continue;
        }
        // Stored already here because wait_fd and drop work on the session's own descriptor.
        s.fd = fd;
        if (!s.wait_fd(POLLOUT, remaining_ms(deadline))) {
            last = "connection timed out";
            s.drop();
            continue;
        }
        // A non-blocking connect turns writable on failure as well as on success; only SO_ERROR
        // tells which it was.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            last = strerror(err);
            s.drop();
            continue;
        }
        break;
    }
    freeaddrinfo(res);
    if (s.fd < 0)
        return fail(why, last);
    // Without Nagle's delay small frames leave at once, and keepalive lets the kernel notice a
    // collector that vanished while the connection was idle.
    const int one = 1;
    ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(s.fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);

    if (tls != nullptr) {
        int rc = gnutls_init(&s.tls, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
        if (rc < 0) {
            s.tls = nullptr;
            s.drop();
            return fail(why, "TLS: " + tls_error(rc));
        }
        const std::string &name = tls_name.empty() ? target.host : tls_name;
        gnutls_set_default_priority(s.tls);
        // GnuTLS keeps the pointer rather than a copy, so the credentials must outlive the
        // session.
        gnutls_credentials_set(s.tls, GNUTLS_CRD_CERTIFICATE, tls->native());
        gnutls_server_name_set(s.tls, GNUTLS_NAME_DNS, name.data(), name.size());
        // Makes the handshake itself check the chain and the name, so that a refused certificate
        // ends it before any RELP data is sent.
        gnutls_session_set_verify_cert(s.tls, name.c_str(), 0);
        gnutls_transport_set_int(s.tls, s.fd);
        for (;;) {
            rc = gnutls_handshake(s.tls);
            if (rc == 0)
                break;
            if ((rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) &&
                remaining_ms(deadline) > 0) {
                // Either side may have to move next in a handshake; direction 1 means that GnuTLS
                // was stopped while writing, otherwise it waits for input.
                s.wait_fd(gnutls_record_get_direction(s.tls) == 1 ? POLLOUT : POLLIN,
                          remaining_ms(deadline));
                continue;
            }
            std::string reason = rc == GNUTLS_E_AGAIN ? "timed out" : tls_error(rc);
            if (rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
                // Read before the drop below, which frees the session that holds the status.
                const unsigned status = gnutls_session_get_verify_cert_status(s.tls);
                gnutls_datum_t text{};
                if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text,
                                                                 0) == 0) {
                    reason = "the collector's certificate is refused: " +
                             std::string(reinterpret_cast<const char *>(text.data), text.size);
                    gnutls_free(text.data);
                }
            }
            s.drop();
            return fail(why, "TLS handshake with " + name + ": " + reason);
        }
    }

    const uint32_t t = s.take_txnr();
    s.queue(t, "open", "relp_version=0\nrelp_software=plog-forward\ncommands=syslog");
    if (!s.write_all(remaining_ms(deadline), why)) {
        s.drop();
        return false;
    }
    std::vector<RelpAnswer> got;
    while (got.empty()) {
        const int left = remaining_ms(deadline);
        if (left == 0) {
            s.drop();
            return fail(why, "the collector did not answer the RELP open");
        }
        if (!s.read_some(left, why) || !s.drain(got, why)) {
            s.drop();
            return false;
        }
    }
    // Nothing but "open" has been sent yet, so the first answer must bear its number and a 200
    // status.
    if (got[0].txnr != t || !got[0].ok) {
        const std::string text = got[0].text;
        s.drop();
        return fail(why, "the collector refused the session: " + text);
    }
    return true;
}

// Only appends to the buffer; nothing is sent before flush(). The returned number is what the
// caller matches against RelpAnswer::txnr. Frames queued before open() are lost, since open()
// clears the buffer.
uint32_t RelpSession::queue_syslog(const std::string &message)
{
    const uint32_t t = impl_->take_txnr();
    impl_->queue(t, "syslog", message);
    return t;
}

bool RelpSession::flush(int timeout_ms, std::string *why)
{
    if (impl_->fd < 0)
        return fail(why, "not connected");
    if (impl_->write_all(timeout_ms, why))
        return true;
    // Part of a frame may already have gone out, so the stream cannot be continued on this
    // connection.
    impl_->drop();
    return false;
}

bool RelpSession::read_answers(int timeout_ms, std::vector<RelpAnswer> &out, std::string *why)
{
    Impl &s = *impl_;
    if (s.fd < 0)
        return fail(why, "not connected");
    const bool read_ok = s.read_some(timeout_ms, why);
    /* Answers that came before an end are still the collector's word. */
    std::string drain_why;
    const bool drained = s.drain(out, &drain_why);
    if (!read_ok || !drained) {
        // When both steps fail, the read's reason stands, being the first cause.
        if (read_ok && why != nullptr)
            *why = drain_why;
        s.drop();
        return false;
    }
    return true;
}

// A best effort of up to a second for writing and another for the answer, with errors ignored. Any
// "rsp" ends the wait, and answers to messages that arrive here are discarded, so the caller
// should collect those first.
void RelpSession::close()
{
    Impl &s = *impl_;
    if (s.fd < 0)
        return;
    s.queue(s.take_txnr(), "close", "");
    if (s.write_all(1000, nullptr)) {
        std::vector<RelpAnswer> got;
        const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
        while (got.empty() && remaining_ms(deadline) > 0 &&
               s.read_some(remaining_ms(deadline), nullptr) && s.drain(got, nullptr)) {
        }
        // Sends the TLS close notification without waiting for the collector's own.
        if (s.tls != nullptr)
            gnutls_bye(s.tls, GNUTLS_SHUT_WR);
    }
    s.drop();
}

void RelpSession::drop()
{
    impl_->drop();
}

} // namespace plog::fwd
