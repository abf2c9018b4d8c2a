#pragma once

// The user-data, playlist, account and notes methods run through the dispatcher over one small
// catalogue: two libraries owned by the administrator "root", a listener "lis" of the first, a
// "stranger" of none. Library one holds the artist "Alpha" with the album "First" (two
// available tracks); library two the artist "Beta" with the album "Second" (one track).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/instance_key.hpp"
#include "catalog/reads_fixture.hpp"
#include "element_support.hpp"
#include "state/app_state.hpp"
#include "storage/database.hpp"
#include "storage/sync/sync_signals.hpp"
#include "subsonic/dispatch.hpp"

namespace tarnwick::subsonic::testing {

using reads_test::Catalogue;
using util::Uuid;

inline const SubsonicError kMissing{10, "Required parameter is missing"};
inline const SubsonicError kBadUuid{10, "Invalid UUID"};
inline const SubsonicError kBadNumber{10, "Invalid number"};
inline const SubsonicError kBadBoolean{10, "Invalid boolean"};
inline const SubsonicError kBadTime{10, "Invalid time"};
inline const SubsonicError kInvalid{10, "Invalid parameters"};
inline const SubsonicError kTooMany{10, "Too many identifiers in one request"};
inline const SubsonicError kNotFound{70, "The requested data was not found"};
inline const SubsonicError kForbidden{50, "User is not authorized for the given operation"};
inline const SubsonicError kConflict{0, "Conflict"};
inline const SubsonicError kInternal{0, "Internal server error"};

class UserMethods : public ::testing::Test {
protected:
    UserMethods() {
        state.db = std::make_shared<storage::Database>(cat.db());
        state.config = std::make_shared<config::Config>();
        state.services = services::build_domain_services(*state.config);
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
        state.instance_key =
            auth::load_or_create_instance_key(cat.file().parent_path() / "instance.key");
        cat.exec("UPDATE account SET role = 'admin' WHERE id = ?", {root_id.to_string()});
        cat.member(lib1, lis_id);
        cat.album_credit(lib1, album1, alpha, 0);
        cat.album_credit(lib2, album2, beta, 0);
        for (const auto& [library, track, artist] :
             {std::tuple{lib1, t1, alpha}, {lib1, t2, alpha}, {lib2, t3, beta}}) {
            cat.credit(library, track, artist, "artist", 0);
        }
    }

    SubsonicNode call(const SubsonicPrincipal& caller, std::string_view method,
                      std::vector<ParamPair> pairs = {}) {
        return dispatch(state, caller, method, SubsonicParams{std::move(pairs)});
    }

    // The error a call answers, or nothing when it succeeds.
    std::optional<SubsonicError> error_of(const SubsonicPrincipal& caller, std::string_view method,
                                          std::vector<ParamPair> pairs = {}) {
        try {
            call(caller, method, std::move(pairs));
        } catch (const SubsonicError& e) {
            return e;
        }
        return std::nullopt;
    }

    std::int64_t count(const std::string& sql) {
        auto conn = state.db->acquire();
        auto stmt = conn->prepare(sql);
        return stmt.scalar_int().value_or(-1);
    }

    std::string text(const std::string& sql) {
        auto conn = state.db->acquire();
        auto stmt = conn->prepare(sql);
        return stmt.scalar_text().value_or("<null>");
    }

    Catalogue cat;
    state::AppState state;
    Uuid root_id = cat.account("root");
    Uuid lis_id = cat.account("lis");
    Uuid stranger_id = cat.account("stranger");
    SubsonicPrincipal root{"root", root_id, storage::rows::AccountRole::Admin};
    SubsonicPrincipal lis{"lis", lis_id, storage::rows::AccountRole::User};
    SubsonicPrincipal stranger{"stranger", stranger_id, storage::rows::AccountRole::User};
    Uuid lib1 = cat.library("one", root_id);
    Uuid lib2 = cat.library("two", root_id);
    Uuid alpha = cat.artist(lib1, "Alpha");
    Uuid beta = cat.artist(lib2, "Beta");
    Uuid album1 = cat.album(lib1, "First", 2001, alpha);
    Uuid album2 = cat.album(lib2, "Second", 2002, beta);
    Uuid t1 = cat.track(lib1, {.title = "one", .album = album1, .track_number = 1});
    Uuid t2 = cat.track(lib1, {.title = "two", .album = album1, .track_number = 2});
    Uuid t3 = cat.track(lib2, {.title = "three", .album = album2, .track_number = 1});
};

} // namespace tarnwick::subsonic::testing
