/* Opening the store file of a file type through the ring cursor: apart from
   the cursor itself, since it needs the library's store folder. */
#include "store/plog_ring_cursor.h"
#include "store/plog_store.h"

namespace plog
{

RingCursor RingCursor::open_file_type(uint32_t file_type, OpenFail &fail, RingRules rules) noexcept
{
    const plog_file_info_t *row =
        file_type <= PLOG_FILE_TYPE_MAX ? plog_get_filename(file_type) : nullptr;
    if (row == nullptr) {
        fail = OpenFail::absent;
        return RingCursor(nullptr, 0, rules);
    }
    char path[PLOG_PATH_MAX];
    plog_store_path(path, row->file_name);
    return open(path, fail, row->max_size, rules);
}

} // namespace plog
