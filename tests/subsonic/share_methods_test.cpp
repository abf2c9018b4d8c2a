#include "subsonic/shares/share_methods.hpp"

#include "element_support.hpp"

#include "auth/instance_key.hpp"
#include "catalog/reads_fixture.hpp"
#include "services/shares/shares.hpp"
#include "storage/sync/sync_signals.hpp"
#include "subsonic/dispatch.hpp"
#include "subsonic/errors.hpp"
#include "util/clock.hpp"

#include <gtest/gtest.h>

namespace tarnwick::subsonic {
namespace {

using reads_test::Catalogue;
using reads_test::TrackSpec;
using testing::attr;
using util::Uuid;

std::optional<SubsonicError> error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const SubsonicError& e) {
        return e;
    }
    return std::nullopt;
}

// Alice's library holds an album whose tracks are numbered out of order, and a loose track;
// Bob has a library of his own.
class ShareMethods : public ::testing::Test {
protected:
    void SetUp() override {
        alice = cat.account("alice");
        bob = cat.account("bob");
        library = cat.library("Music", alice);
        album = cat.album(library, "Album");
        // Expected album order: disc 1 #1, disc 1 #2, disc 1 without number ("a" before "B"
        // ignoring case), disc 2 #1, then no disc.
        const auto track = [&](std::string title, std::optional<std::int64_t> disc,
                               std::optional<std::int64_t> number) {
            return cat.track(library, TrackSpec{.title = std::move(title),
                                                .album = album,
                                                .track_number = number,
                                                .disc_number = disc});
        };
        const Uuid d2n1 = track("d2n1", 2, 1);
        const Uuid upper = track("B", 1, std::nullopt);
        const Uuid d1n2 = track("d1n2", 1, 2);
        const Uuid nodisc = track("nodisc", std::nullopt, 1);
        const Uuid lower = track("a", 1, std::nullopt);
        const Uuid d1n1 = track("d1n1", 1, 1);
        album_order = {d1n1, d1n2, lower, upper, d2n1, nodisc};
        loose = cat.track(library, TrackSpec{.title = "Loose"});
        hidden =
            cat.track(library, TrackSpec{.title = "Hidden", .album = album, .available = false});
        theirs = cat.track(cat.library("Bob's", bob), TrackSpec{.title = "Theirs"});
        state.db = std::make_shared<storage::Database>(cat.db());
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
        std::array<std::uint8_t, 32> key{};
        key.fill(9);
        state.instance_key =
            std::make_shared<const auth::InstanceKey>(std::span<const std::uint8_t, 32>(key));
        caller = SubsonicPrincipal{"alice", alice, storage::rows::AccountRole::User};
    }

    SubsonicNode call(std::string_view method, std::vector<ParamPair> pairs) {
        return dispatch(state, caller, method, SubsonicParams{std::move(pairs)});
    }

    std::vector<ParamPair> ids(std::initializer_list<Uuid> list) {
        std::vector<ParamPair> out;
        for (const auto& id : list) {
            out.emplace_back("id", id.to_string());
        }
        return out;
    }

    static std::vector<Uuid> entries(const SubsonicNode& share) {
        std::vector<Uuid> out;
        for (const auto& child : share.children()) {
            out.push_back(*Uuid::parse(*attr(child, "id")));
        }
        return out;
    }

    std::int64_t count(const std::string& sql) {
        return cat.db().acquire()->prepare(sql).scalar_int().value_or(-1);
    }

    Catalogue cat;
    state::AppState state;
    SubsonicPrincipal caller;
    Uuid alice, bob, library, album, loose, hidden, theirs;
    std::vector<Uuid> album_order;
};

TEST_F(ShareMethods, AlbumsExpandInTheirOrderBesideTracksWithRepeats) {
    const struct {
        std::vector<Uuid> asked;
        std::vector<Uuid> shared;
    } cases[] = {
        {{album}, album_order},
        {{loose, loose}, {loose, loose}},
        {{loose, album, loose}, {}},
    };
    for (const auto& c : cases) {
        auto expected = c.shared;
        if (expected.empty()) {
            expected.push_back(loose);
            expected.insert(expected.end(), album_order.begin(), album_order.end());
            expected.push_back(loose);
        }
        EXPECT_EQ(shares::share_track_ids(*state.db, alice, c.asked), expected);
    }
    // Another account's track, an album id of nothing, or an unavailable track: not found.
    for (const Uuid& id : {theirs, Uuid::v4(), hidden}) {
        EXPECT_EQ(error_of([&] {
                      shares::share_track_ids(*state.db, alice, std::vector<Uuid>{loose, id});
                  }),
                  SubsonicError::not_found());
    }
}

TEST_F(ShareMethods, FourHundredTracksAtMostAfterExpansion) {
    const Uuid big = cat.album(library, "Big");
    for (int i = 0; i < 197; ++i) {
        cat.track(library, TrackSpec{.title = "t" + std::to_string(i), .album = big});
    }
    // 197 + 6 + 197 = 400 passes; one loose track more is over.
    const std::vector<Uuid> exactly = {big, album, big};
    EXPECT_EQ(shares::share_track_ids(*state.db, alice, exactly).size(), 400u);
    const std::vector<Uuid> over = {big, album, big, loose};
    EXPECT_EQ(error_of([&] { shares::share_track_ids(*state.db, alice, over); }),
              SubsonicError::invalid(Messages::invalid_parameters));

    // 401 ids are refused before any read: there is no database to read.
    std::vector<ParamPair> many;
    for (int i = 0; i < 401; ++i) {
        many.emplace_back("id", loose.to_string());
    }
    state::AppState empty = state;
    empty.db.reset();
    EXPECT_EQ(error_of([&] { dispatch(empty, caller, "createShare", SubsonicParams{many}); }),
              SubsonicError::invalid(Messages::invalid_parameters));
    EXPECT_EQ(error_of([&] { call("createShare", {}); }),
              SubsonicError::invalid(Messages::invalid_parameters));
    EXPECT_EQ(count("SELECT COUNT(*) FROM share"), 0);
}

TEST_F(ShareMethods, CreateListUpdateAndDelete) {
    auto pairs = ids({album, loose});
    pairs.emplace_back("description", "for you");
    pairs.emplace_back("expires", "2030-01-02T03:04:05Z");
    const SubsonicNode created = call("createShare", pairs);
    ASSERT_EQ(created.name(), "shares");
    ASSERT_EQ(created.children().size(), 1u);
    const SubsonicNode& share = created.children()[0];
    auto expected = album_order;
    expected.push_back(loose);
    EXPECT_EQ(entries(share), expected);
    EXPECT_EQ(attr(share, "description"), "for you");
    EXPECT_EQ(attr(share, "expires"), "2030-01-02T03:04:05+00:00");
    EXPECT_EQ(attr(share, "username"), "alice");
    const Uuid id = *Uuid::parse(*attr(share, "id"));
    const std::string token = services::shares::share_token(*state.instance_key, id);
    EXPECT_EQ(attr(share, "url"), "/share/" + token);
    EXPECT_EQ(count("SELECT max_visits IS NULL FROM share"), 1);

    // Milliseconds serve as well; anything else is an invalid date, stored nowhere.
    auto millis = ids({loose});
    millis.emplace_back("expires", "1893553445000");
    EXPECT_EQ(attr(call("createShare", millis).children()[0], "expires"),
              "2030-01-02T03:04:05+00:00");
    auto bad = ids({loose});
    bad.emplace_back("expires", "tomorrow");
    EXPECT_EQ(error_of([&] { call("createShare", bad); }),
              SubsonicError::invalid(Messages::invalid_date));
    EXPECT_EQ(count("SELECT COUNT(*) FROM share"), 2);

    // The listing recomputes each token, newest first, under the public address when set.
    cat.exec("UPDATE share SET created_at = 1 WHERE id = ?", {id.to_string()});
    state.public_url = "https://music.example";
    const SubsonicNode listed = call("getShares", {});
    ASSERT_EQ(listed.children().size(), 2u);
    EXPECT_EQ(attr(listed.children()[1], "url"), "https://music.example/share/" + token);

    // An update with only the id changes the change time alone.
    cat.exec("UPDATE share SET updated_at = 1");
    const SubsonicNode updated = call("updateShare", ids({id}));
    EXPECT_EQ(attr(updated.children()[0], "description"), "for you");
    EXPECT_EQ(attr(updated.children()[0], "url"), "https://music.example/share/" + token);
    EXPECT_GT(count("SELECT updated_at FROM share WHERE description = 'for you'"), 1);
    auto described = ids({id});
    described.emplace_back("description", "now");
    EXPECT_EQ(attr(call("updateShare", described).children()[0], "description"), "now");

    // Another account reaches none of it.
    caller = SubsonicPrincipal{"bob", bob, storage::rows::AccountRole::User};
    EXPECT_TRUE(call("getShares", {}).children().empty());
    EXPECT_EQ(error_of([&] { call("deleteShare", ids({id})); }), SubsonicError::not_found());
    EXPECT_EQ(error_of([&] { call("updateShare", ids({id})); }), SubsonicError::not_found());
    caller = SubsonicPrincipal{"alice", alice, storage::rows::AccountRole::User};

    EXPECT_EQ(call("deleteShare", ids({id})).name(), "deleteShare");
    EXPECT_EQ(error_of([&] { call("deleteShare", ids({id})); }), SubsonicError::not_found());
    EXPECT_EQ(error_of([&] { call("deleteShare", {}); }), SubsonicError::missing());
    EXPECT_EQ(error_of([&] {
                  call("deleteShare", {{"id", "x"}});
              }),
              SubsonicError::invalid(Messages::invalid_uuid));
    // Every write ran under an operation id of its own.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT operation_id) FROM sync_event"),
              count("SELECT COUNT(*) FROM sync_event"));
}

// Players send `expires=0` for "never": a share made or updated so has no expiry and opens,
// where 0 read as a time would have been 1970 and closed it.
TEST_F(ShareMethods, ExpiresZeroMeansNoExpiry) {
    const auto opens = [&](const Uuid& id) {
        auto conn = cat.db().acquire();
        return services::shares::share_is_open(
            *conn,
            services::shares::token_hash(services::shares::share_token(*state.instance_key, id)),
            util::now_millis());
    };
    for (const char* zero : {"0", "+0", "-0"}) {
        auto pairs = ids({loose});
        pairs.emplace_back("expires", zero);
        const SubsonicNode created = call("createShare", pairs).children()[0];
        EXPECT_FALSE(attr(created, "expires")) << zero;
        const Uuid id = *Uuid::parse(*attr(created, "id"));
        EXPECT_TRUE(opens(id)) << zero;

        auto dated = ids({id});
        dated.emplace_back("expires", "2030-01-02T03:04:05Z");
        EXPECT_EQ(attr(call("updateShare", dated).children()[0], "expires"),
                  "2030-01-02T03:04:05+00:00");
        auto never = ids({id});
        never.emplace_back("expires", zero);
        never.emplace_back("description", "kept");
        const SubsonicNode updated = call("updateShare", never).children()[0];
        EXPECT_FALSE(attr(updated, "expires")) << zero;
        EXPECT_EQ(attr(updated, "description"), "kept");
        EXPECT_EQ(count("SELECT COUNT(*) FROM share WHERE id = '" + id.to_string() +
                        "' AND expires_at IS NULL"),
                  1)
            << zero;
        EXPECT_TRUE(opens(id)) << zero;
    }
    // A past time still closes the share.
    auto past = ids({loose});
    past.emplace_back("expires", "1000");
    const Uuid closed = *Uuid::parse(*attr(call("createShare", past).children()[0], "id"));
    EXPECT_FALSE(opens(closed));
}

} // namespace
} // namespace tarnwick::subsonic
