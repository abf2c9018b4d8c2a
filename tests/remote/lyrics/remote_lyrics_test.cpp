// The remote lyrics flow: when a track may ask, what it asks, how long it waits, and what a
// cached answer gives.

#include "remote/lyrics/lrclib_fixture.hpp"
#include "remote/lyrics/remote_lyrics.hpp"
#include "util/service_error.hpp"
#include "util/service_error_support.hpp"

namespace tarnwick::remote::lyrics {
namespace {

using lrclib_test::answer_json;
using namespace std::chrono_literals;
using util::Uuid;

class RemoteLyrics : public lrclib_test::LrclibFixture {
protected:
    RemoteLyrics() {
        owner = cat.account("ann");
        library = cat.library("One", owner);
        track = cat.track(library, {.title = "Own Title", .duration_ms = 181000});
        cat.exec("UPDATE track SET artist_display = 'The Band', album_title = 'Best Of' WHERE "
                 "id = ?",
                 {track.to_string()});
        client = make_client(settings());
        slot.replace(client);
        start_workers(client);
        answer_with([](const std::string&) {
            return test::http_reply(200, answer_json("[00:01.00]one\\n[00:02.00]two", "one"));
        });
    }

    std::optional<storage::rows::StructuredLyrics> ask(bool with_source = true) {
        return lyrics_for_track(slot, cat.db(), owner, track, with_source);
    }
    std::string key_for(const std::string& title) {
        return *lookup_key({"The Band", title, "Best Of", 181000});
    }
    void cache(const std::string& key, const std::string& outcome,
               std::optional<std::string> synced, std::optional<std::string> plain,
               std::int64_t expires_at) {
        cat.exec("INSERT INTO lyrics_lookup (provider, lookup_key, outcome, synced_lyrics, "
                 "plain_lyrics, fetched_at, expires_at) VALUES ('lrclib', ?, ?, ?, ?, 1, ?)",
                 {key, outcome, synced, plain, std::to_string(expires_at)});
    }

    Uuid owner;
    Uuid library;
    Uuid track;
    std::shared_ptr<LrclibClient> client;
    ClientSlot slot;
};

TEST_F(RemoteLyrics, AMissIsLookedUpOnceAndTheSheetShowsTheTracksOwnTitle) {
    cat.exec("INSERT INTO track_override (track_id, library_id, title, updated_at) VALUES "
             "(?, ?, 'Fixed Title', 1)",
             {track.to_string(), library.to_string()});
    const auto sheet = ask();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->displayTitle, "Own Title");
    EXPECT_EQ(sheet->displayArtist, "The Band");
    EXPECT_EQ(sheet->lang, "xxx");
    EXPECT_TRUE(sheet->synced);
    EXPECT_EQ(sheet->line,
              (std::vector<storage::lyrics::LyricsLine>{{1000, "one"}, {2000, "two"}}));
    EXPECT_EQ(sheet->source, "lrclib");
    // The corrected title was asked and keys the cache.
    ASSERT_EQ(stub.request_count(), 1u);
    EXPECT_NE(stub.requests()[0].find("track_name=Fixed+Title"), std::string::npos);
    EXPECT_TRUE(row(key_for("Fixed Title")));

    const auto again = ask(false);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->source);
    EXPECT_EQ(stub.request_count(), 1u);
}

TEST_F(RemoteLyrics, TracksThatMustNotAskGetNothingWithoutARequest) {
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        bool answers;
    };
    const Case cases[] = {
        {"an upload without words blocks",
         {"INSERT INTO track_lyrics_upload (track_id, library_id, format, lang, content, "
          "uploaded_by, uploaded_at) SELECT id, library_id, 'txt', 'xxx', ' ', (SELECT id FROM "
          "account), 1 FROM track"},
         false},
        {"scanned words block",
         {"INSERT INTO track_lyrics (track_id, library_id, position, source, lang, synced, "
          "content) SELECT id, library_id, 0, 'embedded', 'eng', 0, 'words' FROM track"},
         false},
        {"blank scanned lines do not",
         {"INSERT INTO track_lyrics (track_id, library_id, position, source, lang, synced, "
          "content) SELECT id, library_id, 0, 'embedded', 'eng', 1, '[00:01.00]  ' FROM track"},
         true},
        {"no artist", {"UPDATE track SET artist_display = NULL"}, false},
        {"punctuation artist", {"UPDATE track SET artist_display = '!?'"}, false},
        {"under half a second", {"UPDATE track SET duration_ms = 499"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cat.exec("DELETE FROM track_lyrics");
        cat.exec("DELETE FROM track_lyrics_upload");
        cat.exec("DELETE FROM lyrics_lookup");
        cat.exec("UPDATE track SET artist_display = 'The Band', duration_ms = 181000");
        for (const auto& sql : c.setup) {
            cat.exec(sql);
        }
        const std::size_t before = stub.request_count();
        EXPECT_EQ(ask().has_value(), c.answers);
        EXPECT_EQ(stub.request_count() - before, c.answers ? 1u : 0u);
    }
}

TEST_F(RemoteLyrics, NoProviderAnswersNothingEvenForAnUnknownTrack) {
    ClientSlot empty;
    EXPECT_FALSE(lyrics_for_track(empty, cat.db(), owner, Uuid::v4(), true));
    EXPECT_EQ(tarnwick::testing::failure_of(
                  [&] { lyrics_for_track(slot, cat.db(), owner, Uuid::v4(), true); }),
              util::ServiceError::Kind::NotFound);
    const Uuid stranger = cat.account("bob");
    EXPECT_EQ(tarnwick::testing::failure_of(
                  [&] { lyrics_for_track(slot, cat.db(), stranger, track, true); }),
              util::ServiceError::Kind::NotFound);
}

TEST_F(RemoteLyrics, CachedRowsFreshAndStale) {
    const std::string key = key_for("Own Title");
    const std::int64_t future = std::numeric_limits<std::int64_t>::max();
    cache(key, "miss", std::nullopt, std::nullopt, future);
    EXPECT_FALSE(ask());
    cat.exec("UPDATE lyrics_lookup SET outcome = 'instrumental'");
    EXPECT_FALSE(ask());
    EXPECT_EQ(stub.request_count(), 0u);

    // A stale hit answers its old words at once and refreshes in the background.
    cat.exec("UPDATE lyrics_lookup SET outcome = 'hit', plain_lyrics = 'old words', "
             "expires_at = 1");
    const auto stale = ask();
    ASSERT_TRUE(stale);
    EXPECT_FALSE(stale->synced);
    EXPECT_EQ(stale->line[0].value, "old words");
    ASSERT_TRUE(stub.wait_requests(1, 10s));
    for (int i = 0; i < 200 && row(key)->expires_at == 1; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(ask()->line[0].value, "one");
    EXPECT_EQ(stub.request_count(), 1u);
}

TEST_F(RemoteLyrics, ASlowLookupAnswersNothingThenTheNextRequestGetsTheSheet) {
    answer_with([](const std::string&) {
        return test::http_reply(200, answer_json("", "late words"), 1500ms);
    });
    client->wait = 300ms; // the flow's wait, shortened for the test
    EXPECT_FALSE(ask());
    for (int i = 0; i < 200 && !row(key_for("Own Title")); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    const auto later = ask();
    ASSERT_TRUE(later);
    EXPECT_EQ(later->line[0].value, "late words");
    EXPECT_EQ(stub.request_count(), 1u);
}

} // namespace
} // namespace tarnwick::remote::lyrics
