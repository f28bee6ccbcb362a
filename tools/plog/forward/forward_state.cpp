/*
 * Writes and reads the forwarder's resume positions as a checksummed text file. Saving renders the
 * state to text, writes that to a temporary file and renames it over the old one. Loading reads
 * the text, has it parsed and verified, and then compares the store it names with the caller's.
 * The renderer and the parser must agree byte for byte, because the check covers the exact text.
 * Failures are reported through an optional reason string.
 */
#include "tools/plog/forward/forward_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace plog::fwd
{

namespace
{

constexpr const char *kMagic = "plog-forward-state";

// FNV-1a: each byte is XORed in first, then the hash is multiplied, wrapping modulo 2^64. The cast
// to unsigned char keeps bytes from 0x80 up from being sign-extended into the high bits. Changing
// this makes existing state files fail their check.
uint64_t fnv1a(const std::string &s)
{
    uint64_t h = 14695981039346656037ull;
    for (const char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// Leading zeros are kept, so 255 gives 00000000000000ff; the parser compares this text and not a
// number.
std::string hex16(uint64_t v)
{
    char b[20];
    snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

bool parse_hex_header(const std::string &text, uint8_t *out)
{
    // An exact length keeps the indexing below in range and refuses a cut or overlong header.
    if (text.size() != 2 * kEntryHeaderSize)
        return false;
    for (size_t i = 0; i < kEntryHeaderSize; ++i) {
        unsigned v = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = text[2 * i + k];
            // The first digit ends up in the high half: "3f" gives 3, then 3 * 16 + 15 = 63.
            // Uppercase digits are refused, since state_text writes lowercase only.
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else
                return false;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Returns false in every case so that bool functions can report and return in one statement; a
// null why drops the reason.
bool fail(std::string *why, const std::string &text)
{
    if (why != nullptr)
        *why = text;
    return false;
}

} // namespace

bool same_mark(const RingMark &a, const RingMark &b)
{
    return a.pos == b.pos && std::memcmp(a.header, b.header, kEntryHeaderSize) == 0;
}

std::string state_text(const ForwardState &s)
{
    std::string body = std::string(kMagic) + " " + std::to_string(kStateVersion) + "\n";
    body += "store " + s.store + "\n";
    // The map iterates in name order, so equal states give identical text.
    for (const auto &[name, m] : s.files) {
        body += "file " + name + " " + std::to_string(m.pos) + " ";
        static const char digits[] = "0123456789abcdef";
        for (const uint8_t b : m.header) {
            body += digits[b >> 4];
            body += digits[b & 15];
        }
        body += '\n';
    }
    return body + "check " + hex16(fnv1a(body)) + "\n";
}

std::optional<ForwardState> parse_state(const std::string &text, std::string *why)
{
    // Searches from the end because a store path or file name may itself contain "check ".
    const size_t check_at = text.rfind("check ");
    // A prefix test that tells a foreign file, an empty one included, from a damaged one.
    // Something like "plog-forward-state2 1" passes here and is refused by the whole-word
    // comparison below.
    if (text.compare(0, strlen(kMagic), kMagic) != 0) {
        fail(why, "not a forwarder state file");
        return std::nullopt;
    }
    /* The version first: a newer forwarder may have changed everything after
       it, the check included. */
    {
        std::istringstream first(text.substr(0, text.find('\n')));
        std::string magic;
        long long version = -1;
        first >> magic >> version;
        // A missing or non-numeric version leaves the number below 1, so it counts as damage and
        // not as another version.
        if (magic != kMagic || version < 1) {
            fail(why, "damaged: its first line is not \"plog-forward-state <version>\"");
            return std::nullopt;
        }
        if (version != kStateVersion) {
            fail(why, "of version " + std::to_string(version) + ", which this forwarder (version " +
                          std::to_string(kStateVersion) + ") does not read");
            return std::nullopt;
        }
    }
    // The check must begin a line and run to the very end of the text, so bytes added after it are
    // refused too.
    if (check_at == std::string::npos || (check_at != 0 && text[check_at - 1] != '\n') ||
        text.compare(check_at, std::string::npos,
                     "check " + hex16(fnv1a(text.substr(0, check_at))) + "\n") != 0) {
        fail(why, "damaged: its check does not match its content");
        return std::nullopt;
    }
    ForwardState s;
    std::istringstream in(text.substr(0, check_at));
    std::string line;
    std::getline(in, line); /* the first line, read above */
    bool have_store = false;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string word;
        ls >> word;
        if (word == "store" && !have_store) {
            // Takes the rest of the line after the six characters of "store ", so a path with
            // spaces survives. A second store line falls through to the test below and is refused.
            s.store = line.substr(6);
            have_store = !s.store.empty();
            continue;
        }
        std::string name, hex;
        long long pos = -1;
        // The position is read as a wide signed number so that negative or too large values are
        // caught before the cast to 32 bits. A repeated file name is refused because it would
        // leave two resume points for one ring.
        if (word != "file" || !(ls >> name >> pos >> hex) || pos < 0 || pos > UINT32_MAX ||
            s.files.count(name) != 0) {
            fail(why, "damaged: line \"" + line + "\" is not understood");
            return std::nullopt;
        }
        RingMark m;
        m.pos = static_cast<uint32_t>(pos);
        if (!parse_hex_header(hex, m.header)) {
            fail(why, "damaged: line \"" + line + "\" is not understood");
            return std::nullopt;
        }
        s.files.emplace(name, m);
    }
    if (!have_store) {
        fail(why, "damaged: it names no store");
        return std::nullopt;
    }
    return s;
}

// *out is changed only when the result is loaded. A missing file is reported as absent without a
// reason, which lets the caller tell a first start from a state it must not use.
StateLoad load_state(const std::string &path, const std::string &store, ForwardState *out,
                     std::string *why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return StateLoad::absent;
        fail(why, strerror(errno));
        return StateLoad::refused;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    /* A state file holds a few lines per ring file; anything far larger is
       not one. */
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < (1u << 20))
        text.append(buf, static_cast<size_t>(n));
    // Kept before close, which may change errno.
    const int read_errno = errno;
    ::close(fd);
    if (n < 0) {
        fail(why, strerror(read_errno));
        return StateLoad::refused;
    }
    auto s = parse_state(text, why);
    if (!s)
        return StateLoad::refused;
    // Marks are positions within one store's files and mean nothing in another's.
    if (s->store != store) {
        fail(why, "of another store (" + s->store + ")");
        return StateLoad::refused;
    }
    *out = std::move(*s);
    return StateLoad::loaded;
}

// Until the rename succeeds the old state stays in place, and the failure paths remove the
// temporary file.
bool save_state(const std::string &path, const ForwardState &s, std::string *why)
{
    const std::string tmp = path + ".tmp";
    const std::string text = state_text(s);
    // O_TRUNC discards what an interrupted save may have left under this name.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(why, tmp + ": " + strerror(errno));
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(why, tmp + ": " + strerror(e));
        }
        // A write may take only part of the text; the next round continues from here.
        done += static_cast<size_t>(w);
    }
    // Must come before the rename, or a crash could leave the final name pointing at content that
    // never reached the disk.
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(why, tmp + ": " + strerror(e));
    }
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fail(why, path + ": " + strerror(e));
    }
    const size_t slash = path.find_last_of('/');
    // The slash is kept so that "/state" gives "/" and not an empty name; a bare "state" gives
    // ".".
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    // Syncing the folder makes the rename itself durable. A failure here is not reported, because
    // the new state is already in place.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace plog::fwd
