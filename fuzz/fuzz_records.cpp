/* The decoded entry model: a control header (which file type the bytes are
   read as: a ring file of text, records or exceptions, a card or memory
   file, a kernel log or the transceiver log), then the file, read through
   the record source and every entry printed in every line form. */
#include <algorithm>
#include <memory>
#include <string>

#include "fuzz/fuzz_target.h"
#include "plog_err_msg.h"
#include "records/plog_record.h"
#include "records/plog_record_print.h"
#include "records/plog_record_source.h"
#include "store/plog_store.h"

void plog::fuzz::one_input(const uint8_t *data, size_t size)
{
    /* Picked by the control header's byte 1 (the seeds use 0, 3, 4 and 5). */
    static constexpr uint16_t kTypes[] = {
        PLOG_FT_PLATFORM,    PLOG_FT_EXCEPTION,    PLOG_FT_MISC,           PLOG_FT_KERNEL,
        PLOG_FT_TRANSCEIVER, PLOG_FT_BOOT_HISTORY, PLOG_FT_FIRST_POWER_ON, PLOG_FT_MEMORY,
    };
    Input in(data, size);
    const Control c = read_control(in);
    const uint16_t ft = kTypes[c.pick % (sizeof kTypes / sizeof kTypes[0])];
    const size_t skip = std::min(size, kControlSize);
    const std::string name = plog_get_filename(ft)->file_name;
    put_file(name, data + skip, size - skip);

    rec::RecordSource src;
    src.add_file(store_dir() + "/" + name, ft);
    auto entry = std::make_unique<rec::Entry>();
    std::string out;
    for (const char *form :
         {"short-iso", "short", "cat", "json", "json-pretty", "verbose", "export"}) {
        rec::Printer p(*rec::form_of(form), (c.flags & 1) != 0, (c.flags & 2) != 0);
        p.set_script_safe((c.flags & 4) != 0);
        for (const auto &ref : src.entries()) {
            src.decode_into(ref, *entry);
            p.print(*entry, out);
            if (out.size() > (1u << 20))
                out.clear();
        }
    }
}
