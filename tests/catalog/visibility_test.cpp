// Every form of the visibility pieces chooses the same tracks: the available ones in a library
// the account is a member of, and nothing of a library it is not in or a track gone from disk.

#include "catalog/visibility.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "reads_fixture.hpp"
#include "storage/decode.hpp"

namespace tarnwick::reads_test {
namespace {

// Each statement binds the account alone (as ?1, as its only `?` or as :account).
constexpr std::string_view kForms[] = {
    util::sql<"SELECT t.id FROM track t ", catalog::kMemberJoin, " WHERE ",
              catalog::kVisibleToMember>,
    util::sql<"SELECT t.id FROM track t ", catalog::kMemberJoin, " WHERE ",
              catalog::kVisibleToFirst>,
    util::sql<"SELECT t.id FROM track t ", catalog::kMemberJoin, " WHERE ",
              catalog::kVisibleToMemberSteered>,
    util::sql<"SELECT t.id FROM track t ", catalog::kMemberJoin, " WHERE ",
              catalog::kVisibleToFirstSteered>,
    util::sql<"SELECT t.id FROM track t ", catalog::kMemberJoinSteered, " WHERE ",
              catalog::kVisibleToMember>,
    util::sql<"SELECT t.id FROM track t WHERE ", catalog::kVisibleTrack>,
    util::sql<"SELECT t.id FROM track t WHERE t.is_available=1 AND t.library_id IN ",
              catalog::kLibrariesOfFirst>,
    util::sql<"WITH libs AS MATERIALIZED ", catalog::kLibrariesOfFirst,
              " SELECT t.id FROM track t WHERE ", catalog::kAvailableInLibs>,
    util::sql<"SELECT t.id FROM library_member m JOIN track t ON ",
              catalog::kAvailableInMemberLibrary, " WHERE m.user_id=?1">,
    util::sql<"SELECT t.id FROM track t ", catalog::kMemberJoin, " WHERE ",
              catalog::kVisibleToNamedAccount>,
};

TEST(Visibility, EveryFormChoosesTheAvailableTracksOfTheAccountsLibraries) {
    Catalogue cat;
    const auto alice = cat.account("alice");
    const auto bob = cat.account("bob");
    const auto carol = cat.account("carol"); // in no library
    const auto shared = cat.library("Shared", alice);
    cat.member(shared, bob);
    const auto own = cat.library("Alice only", alice);
    const auto shared_on = cat.track(shared, {.title = "on disk"});
    const auto shared_gone = cat.track(shared, {.title = "gone", .available = false});
    const auto own_on = cat.track(own, {.title = "mine"});
    cat.track(own, {.title = "mine, gone", .available = false});

    const struct {
        util::Uuid account;
        std::set<std::string> visible;
    } cases[] = {
        {alice, {shared_on.to_string(), own_on.to_string()}},
        {bob, {shared_on.to_string()}},
        {carol, {}},
    };
    ASSERT_NE(shared_gone, shared_on);
    auto conn = cat.db().acquire();
    for (const auto& form : kForms) {
        for (const auto& c : cases) {
            auto stmt = conn->prepare(form);
            stmt.bind(1, c.account.to_string());
            std::set<std::string> seen;
            for (storage::Row row : stmt.rows()) {
                seen.insert(std::string(row.text(0)));
            }
            EXPECT_EQ(seen, c.visible) << form;
        }
    }
}

} // namespace
} // namespace tarnwick::reads_test
