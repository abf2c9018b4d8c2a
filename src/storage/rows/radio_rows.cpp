#include "storage/rows/radio_rows.hpp"

namespace tarnwick::storage::rows {

using namespace storage;

RadioStation decode_station_row(const Row& row) {
    RadioStation s;
    s.id = col_uuid(row, "id");
    s.name = col_text(row, "name");
    s.stream_url = col_text(row, "stream_url");
    s.homepage_url = col_opt_text(row, "homepage_url");
    s.image_url = col_opt_text(row, "image_url");
    s.artwork_hash = col_opt_text(row, "artwork_hash");
    s.created_at = col_int(row, "created_at");
    s.updated_at = col_int(row, "updated_at");
    return s;
}

} // namespace tarnwick::storage::rows
