#include "services/accounts.hpp"

#include <algorithm>

#include "catalog/read_support.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "util/service_error.hpp"

namespace tarnwick::access {

std::vector<util::Uuid> all_library_ids(const database::Database& db,
                                        const std::optional<std::vector<util::Uuid>>& requested) {
    const auto existing = catalog::guarded([&] {
        std::vector<util::Uuid> ids;
        auto conn = db.acquire();
        auto stmt = conn->cached("SELECT id FROM library ORDER BY id");
        for (const auto row : stmt.rows()) {
            ids.push_back(database::decode_uuid(row.text(0)));
        }
        return ids;
    });
    if (!requested) {
        return existing;
    }
    std::vector<util::Uuid> chosen;
    for (const auto& id : *requested) {
        if (std::find(existing.begin(), existing.end(), id) == existing.end()) {
            throw ServiceError::not_found();
        }
        if (std::find(chosen.begin(), chosen.end(), id) == chosen.end()) {
            chosen.push_back(id);
        }
    }
    return chosen;
}

} // namespace tarnwick::access
