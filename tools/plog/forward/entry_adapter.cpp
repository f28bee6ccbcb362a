/*
 * Turns a log entry into a ForwardEntry, the form the forwarder sends. The ring overload fills a
 * raw record from the cursor's entry, decodes it, and hands the result to the second overload,
 * which also serves entries decoded elsewhere. That one copies names, text and field values into
 * strings of their own, so the result stays valid when the decoded entry is reused.
 */
#include "tools/plog/forward/entry_adapter.h"

#include <cstdio>
#include <memory>

#include "base/plog_bytes.h"
#include "records/plog_record.h"

namespace plog::fwd
{

namespace
{

// A type that no case handles yields an empty string, so the field is still forwarded by name.
std::string field_text(const rec::Field &f)
{
    switch (f.type) {
    case rec::FieldType::number:
        return std::to_string(f.number);
    case rec::FieldType::signed_number:
        return std::to_string(f.signed_value());
    case rec::FieldType::code: {
        char b[24];
        // Pads to at least eight digits: 0x1F becomes 0x0000001F. A full 64-bit value takes 18
        // characters, which with the terminator fits the buffer.
        snprintf(b, sizeof b, "0x%08llX", static_cast<unsigned long long>(f.number));
        return b;
    }
    case rec::FieldType::text:
        return std::string(f.text);
    case rec::FieldType::hex: {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (const uint8_t b : f.bytes) {
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    }
    }
    return {};
}

} // namespace

ForwardEntry forward_entry(uint32_t file_type, const std::string &file, const RingEntry &e)
{
    rec::RawEntry raw;
    raw.layout = rec::Layout::ring;
    raw.file_type = file_type;
    raw.file = file;
    raw.offset = e.pos;
    raw.uuid = e.hdr.uuid;
    raw.data_type = e.hdr.data_type;
    raw.tag = e.hdr.tag;
    raw.sec = e.hdr.sec;
    raw.usec = e.hdr.usec;
    raw.payload = e.payload_view();
    /* One decoded entry reused for every message: it is large and
       allocation-free by design. */
    thread_local const std::unique_ptr<rec::Entry> d = std::make_unique<rec::Entry>();
    // Overwrites what this thread decoded before, so nothing may keep a reference into *d past
    // this call.
    rec::decode(raw, *d);

    return forward_entry(*d, e.header != nullptr
                                 ? load_be16(e.header + offsetof(plog_entry_header_t, reserved))
                                 : 0);
}

ForwardEntry forward_entry(const rec::Entry &d, uint16_t seal)
{
    ForwardEntry f;
    f.file = std::string(d.file);
    f.file_type = d.file_type;
    f.offset = d.offset;
    f.component = d.uuid;
    f.data_type = d.data_type;
    f.tag = d.tag;
    f.sec = d.sec;
    f.usec = d.usec;
    f.seal = seal;
    f.priority = d.priority;
    f.kind = std::string(rec::kind_name(d.kind));
    f.message = std::string(d.message);
    for (const rec::Field &field : d.fields())
        f.fields.emplace_back(std::string(field.name), field_text(field));
    return f;
}

} // namespace plog::fwd
