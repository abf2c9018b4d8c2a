#include "services/playlists/smart_evaluation.hpp"
#include "services/playlists/smart_playlists.hpp"

#include "catalog/reads_fixture.hpp"
#include "util/clock.hpp"
#include "util/log_capture.hpp"
#include "util/service_error.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tarnwick::services::playlists {
namespace {

using reads_test::Catalogue;
using reads_test::TrackSpec;
using util::Uuid;

constexpr std::string_view kStopped =
    "a smart playlist evaluation passed its budget and was stopped";
constexpr std::string_view kSkipped = "a smart playlist carries rules this server cannot read";

services::ServiceState state_over(const Catalogue& catalogue) {
    services::ServiceState state;
    state.db = std::make_shared<storage::Database>(catalogue.db());
    state.services = std::make_shared<services::DomainServices>();
    state.services->smart_playlists = std::make_shared<services::SmartPlaylistState>(2);
    return state;
}

SmartRules rules_of(const std::string& text) {
    auto parsed = SmartRules::parse(text);
    if (auto* refusal = std::get_if<RuleRefusal>(&parsed)) {
        ADD_FAILURE() << text << " refused at " << refusal->at;
        return {};
    }
    return std::get<SmartRules>(parsed);
}

util::ServiceError::Kind thrown_kind(const std::function<void()>& work) {
    try {
        work();
    } catch (const util::ServiceError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no failure";
    return util::ServiceError::Kind::Database;
}

// Three visible tracks of one library, each standing out in a few fields, plus tracks that
// are never candidates.
class SmartEvaluation : public ::testing::Test {
protected:
    void SetUp() override {
        alice = cat.account("alice");
        bob = cat.account("bob");
        library = cat.library("Music", alice);
        const Uuid elsewhere = cat.library("Bob's", bob);
        const std::int64_t jan5_noon = 1704456000000; // 2024-01-05 12:00 UTC
        abc = cat.track(library, TrackSpec{.title = "ABC",
                                           .year = 1990,
                                           .path = "a/abc.FLAC",
                                           .duration_ms = 180500,
                                           .created_at = jan5_noon});
        const Uuid album = cat.album(library, "Album");
        e_acute = cat.track(library,
                            TrackSpec{.title = "\xC3\xA9", .path = "e.mp3", .duration_ms = 179999});
        zed = cat.track(library,
                        TrackSpec{.title = "zed", .album = album, .year = 1991, .path = "zed.ogg"});
        cat.track(library, TrackSpec{.title = "gone", .available = false});
        cat.track(elsewhere, TrackSpec{.title = "bob's own"});
        names[abc] = "ABC";
        names[e_acute] = "\xC3\xA9";
        names[zed] = "zed";

        cat.credit(library, abc, cat.artist(library, "AC DC"), "artist", 0);
        cat.credit(library, e_acute, cat.artist(library, "X"), "artist", 0);
        cat.credit(library, e_acute, cat.artist(library, "Y"), "artist", 1);
        cat.album_credit(library, album, cat.artist(library, "The Band"), 0);
        cat.tag(library, e_acute, cat.genre(library, "Rock", "rock"));
        cat.exec("UPDATE track SET album_title = 'Album' WHERE id = ?", {zed.to_string()});
        cat.rate(alice, "track", abc, 3);
        cat.star(alice, "track", e_acute, 1);
        const std::int64_t now = util::now_millis();
        cat.play(alice, abc, now);
        cat.play(alice, abc, now - 1000);
        cat.play(alice, abc, now - 2000, false);
        cat.play(bob, zed, now);
    }

    std::vector<std::string> select(const std::string& rules) {
        std::vector<std::string> out;
        for (const Uuid& id : evaluate(state, alice, rules_of(rules))) {
            out.push_back(names.count(id) ? names[id] : id.to_string());
        }
        return out;
    }

    Catalogue cat;
    services::ServiceState state = state_over(cat);
    Uuid alice, bob, library, abc, e_acute, zed;
    struct UuidLess {
        bool operator()(const Uuid& a, const Uuid& b) const { return a.bytes < b.bytes; }
    };
    std::map<Uuid, std::string, UuidLess> names;
};

std::string cond(const std::string& field, const std::string& op, const std::string& value) {
    return R"({"field":")" + field + R"(","operator":")" + op + R"(","value":)" + value + "}";
}

std::string all_of(const std::string& condition) {
    return R"({"conditions":[)" + condition + "]}";
}

TEST_F(SmartEvaluation, EachFieldSelectsWhatItSays) {
    using Names = std::vector<std::string>;
    const std::string e = "\xC3\xA9";
    const std::pair<std::string, Names> cases[] = {
        {"{}", {"ABC", "zed", e}},
        {R"({"match":"any"})", {"ABC", "zed", e}},
        {all_of(cond("title", "is", "\"abc\"")), {"ABC"}},
        {all_of(cond("title", "is", "\"\xC3\x89\"")), {}},
        {all_of(cond("title", "is", "\" abc\"")), {}},
        {all_of(cond("title", "ends_with", "\"ED\"")), {"zed"}},
        {all_of(cond("album", "starts_with", "\"alb\"")), {"zed"}},
        {all_of(cond("artist", "is", "\"AC/DC\"")), {"ABC"}},
        {all_of(cond("artist", "contains", "\"ac/dc\"")), {}},
        {all_of(cond("artist", "is_not", "\"X\"")), {"ABC", "zed"}},
        {all_of(cond("artist", "not_contains", "\"y\"")), {"ABC", "zed"}},
        {all_of(cond("album_artist", "ends_with", "\"BAND\"")), {"zed"}},
        {all_of(cond("genre", "is", "\"ROCK\"")), {e}},
        {all_of(cond("rating", "is", "0")), {"zed", e}},
        {all_of(cond("rating", "is_not", "3")), {"zed", e}},
        {all_of(cond("rating", "greater_than", "0")), {"ABC"}},
        {all_of(cond("year", "is_not", "1990")), {"zed", e}},
        {all_of(cond("year", "between", "[1990,1990]")), {"ABC"}},
        {all_of(cond("duration", "is", "180")), {"ABC"}},
        {all_of(cond("play_count", "is", "2")), {"ABC"}},
        {all_of(cond("play_count", "greater_than", "0")), {"ABC"}},
        {all_of(cond("last_played", "in_the_last", "30")), {"ABC"}},
        {all_of(cond("last_played", "not_in_the_last", "30")), {"zed", e}},
        {all_of(cond("last_played", "before", "\"2024-01-05\"")), {"zed", e}},
        {all_of(cond("date_added", "after", "\"2024-01-05\"")), {}},
        {all_of(cond("date_added", "after", "\"2024-01-04\"")), {"ABC"}},
        {all_of(cond("date_added", "before", "\"2024-01-05\"")), {"zed", e}},
        {all_of(cond("starred", "is", "true")), {e}},
        {all_of(cond("starred", "is", "false")), {"ABC", "zed"}},
        {all_of(cond("format", "is", "\"flac\"")), {"ABC"}},
        {all_of(cond("format", "is_not", "\"flac\"")), {"zed", e}},
        {R"({"match":"any","conditions":[)" + cond("title", "is", "\"abc\"") + "," +
             cond("starred", "is", "true") + "]}",
         {"ABC", e}},
        {R"({"conditions":[)" + cond("title", "is", "\"abc\"") + "," +
             cond("starred", "is", "true") + "]}",
         {}},
        {R"({"sort":"year","order":"desc"})", {"zed", "ABC", e}},
        {R"({"sort":"title","order":"desc"})", {e, "zed", "ABC"}},
        {R"({"sort":"rating","order":"desc","limit":1})", {"ABC"}},
        {R"({"sort":"last_played"})", {"ABC", "zed", e}},
    };
    for (const auto& [rules, expected] : cases) {
        EXPECT_EQ(select(rules), expected) << rules;
    }
    const std::string lib = library.to_string();
    std::string upper = lib;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(select(all_of(cond("library", "is", "\"" + upper + "\""))).size(), 3u);
    EXPECT_TRUE(select(all_of(cond("library", "is_not", "\"" + lib + "\""))).empty());
    // Random order keeps the same tracks.
    EXPECT_EQ(select(R"({"sort":"random"})").size(), 3u);
}

TEST(SmartEvaluationBudget, AStoppedStatementAnswersUnavailableAndLeavesNoHandler) {
    Catalogue cat(1);
    const Uuid alice = cat.account("alice");
    const Uuid library = cat.library("Music", alice);
    cat.exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 400) "
             "INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
             "quick_hash, full_hash, title, duration_ms, is_available, created_at, updated_at) "
             "SELECT lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || "
             "substr(hex(randomblob(2)), 2) || '-a' || substr(hex(randomblob(2)), 2) || '-' || "
             "hex(randomblob(6))), ?, 't' || x || '.flac', 1, 1, printf('%064d', x), "
             "printf('%064d', x), 't' || x, 1000, 1, 1, 1 "
             "FROM n",
             {library.to_string()});
    auto state = state_over(cat);
    state.services->smart_playlists->step_budget = 10000;
    const std::string rules = all_of(cond("artist", "contains", "\"zz\""));

    test::LogCapture logs;
    EXPECT_EQ(thrown_kind([&] { evaluate(state, alice, rules_of(rules)); }),
              util::ServiceError::Kind::Unavailable);
    EXPECT_EQ(logs.count(kStopped), 1u);
    EXPECT_EQ(state.services->smart_playlists->stopped.load(), 1u);

    // The pool's one connection came back without the handler: a long statement runs on it.
    {
        auto conn = state.db->acquire();
        auto stmt = conn->prepare("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM "
                                  "n WHERE x < 100000) SELECT count(*) FROM n");
        ASSERT_TRUE(stmt.step());
        EXPECT_EQ(stmt.row().integer(0), 100000);
    }
    state.services->smart_playlists->step_budget = 200000000;
    EXPECT_EQ(evaluate(state, alice, rules_of("{}")).size(), 400u);
    EXPECT_EQ(evaluate(state, alice, rules_of(rules)).size(), 0u);
    EXPECT_EQ(logs.count(kStopped), 1u);
}

TEST(SmartEvaluationGate, AnEvaluationWaitsForAPermitAndGivesUpAtItsDeadline) {
    Catalogue cat;
    const Uuid alice = cat.account("alice");
    cat.track(cat.library("Music", alice), TrackSpec{.title = "one"});
    auto state = state_over(cat); // two permits
    auto& gate = state.services->smart_playlists->evaluations;
    auto first = gate.acquire();
    auto second = gate.acquire();
    const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    EXPECT_EQ(thrown_kind([&] { evaluate(state, alice, rules_of("{}"), soon); }),
              util::ServiceError::Kind::Unavailable);
    second.release();
    EXPECT_EQ(evaluate(state, alice, rules_of("{}")).size(), 1u);
    // The evaluation gave its permit back.
    EXPECT_EQ(gate.available(), 1u);
}

TEST(SmartEvaluationBudget, TheCallbackStopsPastTheBudgetOrTheTimeLimit) {
    std::atomic<bool> stop{false};
    EvaluationBudget budget;
    budget.step_budget = 2000;
    budget.stop = &stop;
    budget.started = std::chrono::steady_clock::now();
    EXPECT_EQ(count_progress(&budget), 0);
    EXPECT_EQ(count_progress(&budget), 0);
    EXPECT_FALSE(stop.load());
    EXPECT_EQ(count_progress(&budget), 1);
    EXPECT_TRUE(stop.load());

    std::atomic<bool> late{false};
    EvaluationBudget timed;
    timed.stop = &late;
    timed.started = std::chrono::steady_clock::now() - EVALUATION_TIME_LIMIT;
    EXPECT_EQ(count_progress(&timed), 1);
    EXPECT_TRUE(late.load());

    std::atomic<bool> full{false};
    EvaluationBudget saturated;
    saturated.stop = &full;
    saturated.steps = ~std::uint64_t{0} - 10;
    saturated.step_budget = ~std::uint64_t{0};
    saturated.started = std::chrono::steady_clock::now();
    EXPECT_EQ(count_progress(&saturated), 0);
    EXPECT_EQ(saturated.steps, ~std::uint64_t{0});
}

TEST(SmartEvaluationCompile, RelativeDatesAndSortKeys) {
    const auto rules = rules_of(R"({"conditions":[)" + cond("last_played", "in_the_last", "36500") +
                                "," + cond("date_added", "after", "\"2024-01-05\"") + "," +
                                cond("artist", "is", "\" AC/DC \"") + "," +
                                cond("year", "between", "[1,2]") + "]}");
    const std::int64_t now = 1700000000000;
    EXPECT_EQ(
        compile_conditions(rules, now),
        R"([{"f":"last_played","o":"ge","v":null,"k":null,"n":)" +
            std::to_string(now - 36500LL * 86400000) +
            R"(,"m":null},{"f":"date_added","o":"ge","v":null,"k":null,"n":1704499200000,"m":null},)"
            R"({"f":"artist","o":"eq","v":" AC/DC ","k":"ac dc","n":null,"m":null},)"
            R"({"f":"year","o":"bt","v":null,"k":null,"n":1,"m":2}])");
    // Saturating at the low end rather than wrapping.
    const auto far = rules_of(all_of(cond("last_played", "not_in_the_last", "36500")));
    EXPECT_NE(compile_conditions(far, INT64_MIN + 5).find(std::to_string(INT64_MIN)),
              std::string::npos);
    EXPECT_EQ(compile_conditions(rules_of("{}"), now), "[]");

    const std::pair<std::string, std::int64_t> keys[] = {
        {"{}", 0},
        {R"({"sort":"title"})", 1},
        {R"({"sort":"title","order":"desc"})", 2},
        {R"({"sort":"bitrate","order":"desc"})", 20},
        {R"({"sort":"random","order":"desc"})", 99},
    };
    for (const auto& [text, key] : keys) {
        EXPECT_EQ(sort_key(rules_of(text)), key) << text;
    }
}

// ---- The store ----

class SmartStore : public ::testing::Test {
protected:
    void SetUp() override {
        alice = cat.account("alice");
        bob = cat.account("bob");
        library = cat.library("Alice's", alice);
        bobs = cat.library("Bob's", bob);
        shared = cat.track(library, TrackSpec{.title = "shared", .duration_ms = 2000});
        cat.track(library, TrackSpec{.title = "private", .duration_ms = 3000});
        cat.track(bobs, TrackSpec{.title = "bob only", .duration_ms = 7000});
        cat.member(library, bob); // bob sees alice's library too
    }

    SmartPlaylistItem create(const Uuid& owner, const std::string& name, bool is_public = false,
                             const std::string& rules = "{}") {
        return create_smart_playlist(state, owner, rules_of(rules),
                                     NewSmartPlaylist{name, std::nullopt, is_public});
    }

    Catalogue cat;
    services::ServiceState state = state_over(cat);
    Uuid alice, bob, library, bobs, shared;
};

TEST_F(SmartStore, CreateTrimsChecksAndAnswersTheEvaluatedPlaylist) {
    const auto item = create_smart_playlist(state, alice, rules_of("{}"),
                                            NewSmartPlaylist{" \xC2\xA0 All ", "   ", false});
    EXPECT_EQ(item.name, "All");
    EXPECT_EQ(item.comment, std::nullopt);
    EXPECT_EQ(item.owner_username, "alice");
    EXPECT_EQ(item.created_at, item.updated_at);
    EXPECT_EQ(item.song_count, 2);
    EXPECT_EQ(item.duration_ms, 5000);
    ASSERT_TRUE(item.songs);
    EXPECT_EQ((*item.songs)[0].title, "private");

    std::string two_hundred;
    for (int i = 0; i < 200; ++i) {
        two_hundred += "\xE2\x82\xAC"; // three bytes each
    }
    EXPECT_EQ(create(alice, two_hundred).name, two_hundred);
    for (const std::string& bad : {std::string("  \t "), two_hundred + "x"}) {
        EXPECT_EQ(thrown_kind([&] { create(alice, bad); }), util::ServiceError::Kind::Invalid);
    }
    EXPECT_EQ(thrown_kind([&] {
                  create_smart_playlist(state, alice, rules_of("{}"),
                                        NewSmartPlaylist{"x", std::string(2001, 'c'), false});
              }),
              util::ServiceError::Kind::Invalid);
}

TEST_F(SmartStore, TheHundredAndFirstIsAConflictAndOtherAccountsDoNotCount) {
    create(bob, "bob's", true);
    cat.exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 99) "
             "INSERT INTO smart_playlist (id, owner_user_id, name, public, rules_json, created_at, "
             "updated_at) SELECT lower(hex(randomblob(16))), ?, 'p' || x, 0, '{}', 1, 1 FROM n",
             {alice.to_string()});
    create(alice, "the hundredth");
    EXPECT_EQ(thrown_kind([&] { create(alice, "one more"); }), util::ServiceError::Kind::Conflict);
    auto conn = state.db->acquire();
    auto count = conn->prepare("SELECT COUNT(*) FROM smart_playlist WHERE owner_user_id = ?");
    count.bind(1, alice.to_string());
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.row().integer(0), 100);
}

TEST_F(SmartStore, ListingsShowSummariesOnlyAfterAReadAndUntilTheNextUpdate) {
    const auto mine = create(alice, "mine");
    const auto theirs = create(bob, "theirs", true);
    create(bob, "hidden");

    auto listed = read_smart_playlists(state, alice, true);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, mine.id); // own first, even when older
    EXPECT_EQ(listed[1].id, theirs.id);
    // The create's own read-back counts as opening it, for its owner only.
    EXPECT_EQ(listed[0].song_count, 2);
    EXPECT_EQ(listed[1].song_count, std::nullopt);
    EXPECT_FALSE(listed[1].songs);
    EXPECT_EQ(read_smart_playlists(state, alice, false).size(), 1u);

    // Another account's public one: the owner's rules over the reader's libraries.
    EXPECT_EQ(theirs.song_count, 3);
    const auto read = read_smart_playlist(state, alice, theirs.id);
    EXPECT_EQ(read.song_count, 2);
    EXPECT_EQ(read.duration_ms, 5000);
    EXPECT_EQ(read_smart_playlists(state, alice, true)[1].song_count, 2);

    SmartPlaylistChanges changes;
    changes.comment = "note";
    update_smart_playlist(state, alice, mine.id, changes);
    changes.comment = " ";
    const auto cleared = update_smart_playlist(state, alice, mine.id, changes);
    EXPECT_EQ(cleared.comment, std::nullopt);
    EXPECT_EQ(cleared.name, "mine");
    // A change not read back by this reader leaves its summary stale.
    cat.exec("UPDATE smart_playlist SET updated_at = updated_at + 1 WHERE id = ?",
             {mine.id.to_string()});
    EXPECT_EQ(read_smart_playlists(state, alice, false)[0].evaluated_at, std::nullopt);

    EXPECT_EQ(thrown_kind([&] { read_smart_playlist(state, bob, mine.id); }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(thrown_kind([&] { update_smart_playlist(state, alice, theirs.id, {}); }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(thrown_kind([&] { remove_smart_playlist(state, alice, theirs.id); }),
              util::ServiceError::Kind::NotFound);

    // A disabled owner's public playlists disappear for others, not for the owner.
    cat.exec("UPDATE account SET disabled = 1 WHERE id = ?", {bob.to_string()});
    EXPECT_EQ(read_smart_playlists(state, alice, true).size(), 1u);
    EXPECT_EQ(thrown_kind([&] { read_smart_playlist(state, alice, theirs.id); }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(read_smart_playlists(state, bob, false).size(), 2u);

    remove_smart_playlist(state, alice, mine.id);
    EXPECT_EQ(thrown_kind([&] { remove_smart_playlist(state, alice, mine.id); }),
              util::ServiceError::Kind::NotFound);
}

TEST_F(SmartStore, RowsWithUnreadableRulesAreSkippedAndBadIdsFailTheListing) {
    const auto good = create(alice, "good");
    const Uuid bad = Uuid::v4();
    cat.exec("INSERT INTO smart_playlist (id, owner_user_id, name, public, rules_json, "
             "created_at, updated_at) VALUES (?, ?, 'bad', 0, '{\"colour\":1}', 1, 1)",
             {bad.to_string(), alice.to_string()});
    test::LogCapture logs;
    const auto listed = read_smart_playlists(state, alice, false);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, good.id);
    EXPECT_EQ(logs.count(kSkipped), 1u);
    EXPECT_EQ(thrown_kind([&] { read_smart_playlist(state, alice, bad); }),
              util::ServiceError::Kind::NotFound);
    remove_smart_playlist(state, alice, bad);

    cat.exec("INSERT INTO smart_playlist (id, owner_user_id, name, public, rules_json, "
             "created_at, updated_at) VALUES ('not-a-uuid', ?, 'odd', 0, '{}', 1, 1)",
             {alice.to_string()});
    EXPECT_EQ(thrown_kind([&] { read_smart_playlists(state, alice, false); }),
              util::ServiceError::Kind::Database);
}

TEST_F(SmartStore, PreviewStoresNothing) {
    const auto preview = preview_rules(state, bob, rules_of(R"({"limit":1})"));
    EXPECT_EQ(preview.song_count, 1);
    EXPECT_EQ(preview.duration_ms, 7000); // "bob only", first by title
    EXPECT_TRUE(read_smart_playlists(state, bob, true).empty());
}

TEST(SmartSummaries, TheCacheIsClearedWholeAtTenThousandEntries) {
    SmartSummaryCache cache;
    const Uuid reader = Uuid::v4();
    for (std::size_t i = 0; i < SmartSummaryCache::kMaxEntries; ++i) {
        cache.record(Uuid::v4(), reader, SmartSummary{1, 2, 3, 4});
    }
    EXPECT_EQ(cache.size(), SmartSummaryCache::kMaxEntries);
    const Uuid playlist = Uuid::v4();
    cache.record(playlist, reader, SmartSummary{7, 8, 9, 10});
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.lookup(playlist, reader, 7), (SmartSummary{7, 8, 9, 10}));
    EXPECT_EQ(cache.lookup(playlist, reader, 6), std::nullopt);
    EXPECT_EQ(cache.lookup(playlist, Uuid::v4(), 7), std::nullopt);
}

} // namespace
} // namespace tarnwick::services::playlists
