// The library list an account update applies: all, or the given ids checked and deduplicated.

#include <gtest/gtest.h>

#include <algorithm>

#include "services/accounts/accounts.hpp"
#include "storage/database_test_support.hpp"
#include "util/service_error.hpp"

namespace tarnwick {
namespace {

using util::Uuid;

TEST(AllLibraryIds, AllInIdOrderOrTheGivenOnesWithoutRepeats) {
    storage::testing::TempDir dir;
    auto db = storage::testing::migrated_database(dir / "tarnwick.db");
    const Uuid owner = Uuid::v4();
    db.acquire()->exec("INSERT INTO account (id, username, password_hash, role, created_at, "
                       "updated_at) VALUES ('" +
                       owner.to_string() + "', 'o', 'x', 'admin', 1, 1)");
    std::vector<Uuid> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(Uuid::v4());
        db.acquire()->exec("INSERT INTO library (id, owner_user_id, name, root_path, visibility, "
                           "created_at, updated_at) VALUES ('" +
                           ids.back().to_string() + "', '" + owner.to_string() + "', 'l" +
                           std::to_string(i) + "', '/m/" + std::to_string(i) +
                           "', 'private', 1, 1)");
    }
    auto sorted = ids;
    std::sort(sorted.begin(), sorted.end(),
              [](const Uuid& a, const Uuid& b) { return a.to_string() < b.to_string(); });

    EXPECT_EQ(services::accounts::all_library_ids(db, std::nullopt), sorted);
    EXPECT_EQ(services::accounts::all_library_ids(db, std::vector<Uuid>{}), std::vector<Uuid>{});
    EXPECT_EQ(services::accounts::all_library_ids(db, std::vector{ids[2], ids[0], ids[2]}),
              (std::vector{ids[2], ids[0]}));
    try {
        services::accounts::all_library_ids(db, std::vector{ids[0], Uuid::v4()});
        ADD_FAILURE() << "an unknown library was accepted";
    } catch (const util::ServiceError& e) {
        EXPECT_EQ(e.kind(), util::ServiceError::Kind::NotFound);
    }
}

} // namespace
} // namespace tarnwick
