#include "tools/plog/forward/entry_adapter.h"

#include "base/plog_bytes.h"
#include "tools/plog/plog_entry_format.h"

namespace plog::fwd
{

ForwardEntry forward_entry(uint32_t file_type, const std::string &file, const RingEntry &e)
{
    ForwardEntry f;
    f.file = file;
    f.file_type = file_type;
    f.offset = e.pos;
    f.component = e.hdr.uuid;
    f.data_type = e.hdr.data_type;
    f.tag = e.hdr.tag;
    f.sec = e.hdr.sec;
    f.usec = e.hdr.usec;
    f.seal =
        e.header != nullptr ? load_be16(e.header + offsetof(plog_entry_header_t, reserved)) : 0;
    cli::EntryRecord r;
    r.file_type = file_type;
    r.file_name = file;
    r.offset = e.pos;
    r.uuid = e.hdr.uuid;
    r.data_type = e.hdr.data_type;
    r.tag = e.hdr.tag;
    r.sec = e.hdr.sec;
    r.usec = e.hdr.usec;
    r.payload = e.payload_copy();
    if (auto text = cli::entry_text(r)) {
        f.kind = "text";
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
            text->pop_back();
        f.message = std::move(*text);
    } else {
        f.kind = "raw";
        f.message = "[" + std::to_string(r.payload.size()) + " bytes] " + cli::hex_of(r.payload);
    }
    return f;
}

} // namespace plog::fwd
