// The song lists written from kept texts (random songs, a playlist, the shares, the starred
// songs, with the starred artists and albums kept as written beside their kept lists) give the
// bytes the same answers give with a node per song, in every output form, before and after each
// kind of write that changes a song, an artist, an album, a mark on one or a list.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "services/playlists/playlists.hpp"
#include "storage/kept_answers_harness.hpp"
#include "subsonic/elements/song_texts.hpp"
#include "subsonic/envelope.hpp"
#include "subsonic/shares/share_methods.hpp"
#include "user_methods_fixture.hpp"

namespace tarnwick::subsonic::testing {
namespace {

using reads_test::TrackSpec;

constexpr elements::AnswerForm kForms[] = {
    {false, false}, {false, true}, {true, false}, {true, true}};

std::string form_name(elements::AnswerForm form) {
    return std::string(form.json ? "JSON" : "XML") + (form.legacy ? " legacy" : "");
}

// A song with every value filled beside bare ones, some the caller cannot see, in a playlist
// (with repeats), two shares and the caller's stars (of songs, an album and an artist).
class SongTexts : public UserMethods {
protected:
    SongTexts() {
        const Uuid ann = cat.artist(lib1, "Ann \"A\" <&>");
        cat.album_credit(lib1, album1, ann, 1);
        full = cat.track(lib1, TrackSpec{.title = "Full\nSong 'q'",
                                         .album = album1,
                                         .year = 1999,
                                         .track_number = 3,
                                         .disc_number = 1,
                                         .path = "Ann/First/03 Full.FLAC"});
        cat.credit(lib1, full, ann, "artist", 0);
        cat.credit(lib1, full, alpha, "artist", 1);
        cat.credit(lib1, full, alpha, "performer", 0, "guitar");
        cat.credit(lib1, full, ann, "composer", 0);
        cat.tag(lib1, full, cat.genre(lib1, "Rock", "rock"));
        cat.tag(lib1, full, cat.genre(lib1, "folk", "folk"));
        cat.exec("UPDATE track SET artist_display = 'Ann & Alpha', genre_display = 'Rock; Folk', "
                 "bitrate = 900, codec = 'flac', sample_rate = 44100, channels = 2, "
                 "bit_depth = 16, isrc = 'USX1; ; GBY2', moods = 'calm', explicit_status = "
                 "'clean', replay_gain_track_gain = -6.25, replay_gain_album_peak = 0.5, "
                 "bpm = 120, comment = 'a \"comment\"' WHERE id = ?",
                 {full.to_string()});
        cat.exec("INSERT INTO track_override (track_id, library_id, title, year, comment, "
                 "updated_at) VALUES (?, ?, 'Corrected', 2005, 'fixed', 1)",
                 {full.to_string(), lib1.to_string()});
        cat.exec("INSERT INTO track_clip (track_id, library_id, relative_path, format, origin, "
                 "byte_size, modified_at) VALUES (?, ?, 'clip.mp4', 'mp4', 'sibling', 77, 1)",
                 {full.to_string(), lib1.to_string()});
        cat.star(lis_id, "track", full, 40'000);
        cat.rate(lis_id, "track", full, 4);
        cat.play(lis_id, full, 50'000);
        cat.play(lis_id, full, 60'000);
        cat.star(lis_id, "track", t1, 45'000);
        cat.star(lis_id, "album", album1, 46'000);
        cat.star(lis_id, "artist", alpha, 47'000);
        bare = cat.track(lib1, TrackSpec{.title = "Bare", .path = "noextension"});
        hidden = cat.track(lib1, TrackSpec{.title = "Hidden", .available = false});
        cat.star(lis_id, "track", hidden, 48'000);
        playlist = create_playlist({full, hidden, full, bare, t3, t1});
        share({full, t1, bare});
        share({t2, full});
        // A queue holding a song twice, one the caller cannot see, and its current song.
        cat.exec("INSERT INTO play_queue (user_id, current_track_id, position_ms, changed_by, "
                 "updated_at) VALUES (?, ?, 7, 'player', 8)",
                 {lis_id.to_string(), bare.to_string()});
        const Uuid queued[] = {full, hidden, bare, full, t2};
        for (std::size_t i = 0; i < std::size(queued); ++i) {
            cat.exec("INSERT INTO play_queue_track (user_id, track_id, position) VALUES (?, ?, ?)",
                     {lis_id.to_string(), queued[i].to_string(), std::to_string(i)});
        }
    }

    // The entries are written as they stand, songs the caller cannot see among them.
    std::string create_playlist(const std::vector<Uuid>& songs) {
        const std::string id =
            *attr(call(lis, "createPlaylist", {{"name", "Mix"}, {"songId", t1.to_string()}}), "id");
        cat.exec("DELETE FROM playlist_track WHERE playlist_id = ?", {id});
        auto conn = state.db->acquire();
        services::playlists::insert_entry(*conn, *Uuid::parse(id), songs, 5);
        return id;
    }

    void share(const std::vector<Uuid>& songs) {
        std::vector<ParamPair> params;
        for (const auto& song : songs) {
            params.emplace_back("id", song.to_string());
        }
        shares::share_method(state, lis, SubsonicParams{std::move(params)}, "createShare");
    }

    // The method's answer as the front writes it, with the answer form set or not.
    SubsonicNode answer(std::string_view method, std::vector<ParamPair> params,
                        std::optional<elements::AnswerForm> form) {
        std::optional<elements::ScopedAnswerForm> scoped;
        if (form) {
            scoped.emplace(*form);
        }
        const SubsonicParams given{std::move(params)};
        return method == "getShares" ? shares::share_method(state, lis, given, method)
                                     : dispatch(state, lis, method, given);
    }

    static std::string text_of(SubsonicNode node, elements::AnswerForm form) {
        if (form.legacy) {
            node = strip_for_legacy_client(std::move(node));
        }
        SubsonicNode envelope = SubsonicResponse::ok();
        envelope.append_child(std::move(node));
        return response_text(envelope, form.json, form.legacy);
    }

    // Each song child's text alone, sorted: a random draw's songs in any order.
    static std::vector<std::string> song_texts_of(SubsonicNode node, elements::AnswerForm form) {
        if (form.legacy) {
            node = strip_for_legacy_client(std::move(node));
        }
        std::vector<std::string> out;
        for (const auto& child : node.children()) {
            std::string text;
            if (form.json) {
                write_json(child, node.name(), form.legacy, text);
            } else {
                write_xml(child, text);
            }
            out.push_back(std::move(text));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    void check(const std::string& after) {
        const std::vector<std::pair<std::string, std::vector<ParamPair>>> reads = {
            {"getPlaylist", {{"id", playlist}}},
            {"getShares", {}},
            {"getStarred2", {}},
            {"getStarred2", {{"musicFolderId", lib1.to_string()}}},
            {"getPlayQueue", {}},
        };
        // Each read and form a kind of the kept answers' harness: the answer written from kept
        // texts (the starred lists' heads kept as written) against the one built node by node.
        std::vector<kept_test::KeptKind> kinds;
        for (const elements::AnswerForm form : kForms) {
            for (const auto& read : reads) {
                const std::string method = read.first;
                const std::vector<ParamPair> params = read.second;
                kinds.push_back(
                    {method + " in " + form_name(form),
                     method == "getStarred2"
                         ? std::vector<
                               storage::VerifiedKind>{storage::VerifiedKind::SubsonicListHeads}
                         : std::vector<storage::VerifiedKind>{},
                     [this, method, params, form] {
                         return text_of(answer(method, params, form), form);
                     },
                     [this, method, params, form] {
                         return text_of(answer(method, params, std::nullopt), form);
                     }});
            }
        }
        kept_test::KeptAnswers(cat.db(), kinds).expect_kept_equal_fresh(after);
        for (const elements::AnswerForm form : kForms) {
            // Every visible song, drawn in a random order.
            const std::vector<ParamPair> all = {{"size", "500"}};
            const auto expected = song_texts_of(answer("getRandomSongs", all, std::nullopt), form);
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(song_texts_of(answer("getRandomSongs", all, form), form), expected)
                << "getRandomSongs in " << form_name(form) << " after " << after;
        }
    }

    Uuid full, bare, hidden;
    std::string playlist;
};

TEST_F(SongTexts, WrittenSongsAreTheNodesBytesAfterEachWrite) {
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"nothing", [] {}},
        {"again", [] {}},
        {"a star", [&] { cat.star(lis_id, "track", bare, 70'000); }},
        {"an unstar",
         [&] { cat.exec("DELETE FROM user_star WHERE entity_id = ?", {full.to_string()}); }},
        {"a rating", [&] { cat.rate(lis_id, "track", bare, 2); }},
        {"a play", [&] { cat.play(lis_id, t1, 80'000); }},
        {"a star of an album not seen", [&] { cat.star(lis_id, "album", album2, 85'000); }},
        {"an album's rating", [&] { cat.rate(lis_id, "album", album1, 3); }},
        {"an album retitled",
         [&] { cat.exec("UPDATE album SET title = 'Firsts' WHERE id = ?", {album1.to_string()}); }},
        {"a play of an album's song", [&] { cat.play(lis_id, t2, 82'000); }},
        {"an album unstarred",
         [&] { cat.exec("DELETE FROM user_star WHERE entity_id = ?", {album1.to_string()}); }},
        {"an album starred again", [&] { cat.star(lis_id, "album", album1, 86'000); }},
        {"a star of an artist", [&] { cat.star(lis_id, "artist", beta, 87'000); }},
        {"an artist's rating", [&] { cat.rate(lis_id, "artist", alpha, 5); }},
        {"a starred artist renamed",
         [&] { cat.exec("UPDATE artist SET name = 'Alpha 2' WHERE id = ?", {alpha.to_string()}); }},
        {"a star of a song after the artists and albums changed",
         [&] { cat.star(lis_id, "track", t2, 88'000); }},
        {"an artist unstarred",
         [&] { cat.exec("DELETE FROM user_star WHERE entity_id = ?", {beta.to_string()}); }},
        {"a corrected title",
         [&] {
             cat.exec("UPDATE track_override SET title = 'Again' WHERE track_id = ?",
                      {full.to_string()});
         }},
        {"a renamed artist",
         [&] { cat.exec("UPDATE artist SET name = 'Ann B' WHERE name LIKE 'Ann%'"); }},
        {"a new genre", [&] { cat.tag(lib1, bare, cat.genre(lib1, "Jazz", "jazz")); }},
        {"a track gone",
         [&] { cat.exec("UPDATE track SET is_available = 0 WHERE id = ?", {t1.to_string()}); }},
        {"a track back",
         [&] { cat.exec("UPDATE track SET is_available = 1 WHERE id = ?", {hidden.to_string()}); }},
        {"a longer track",
         [&] {
             cat.exec("UPDATE track SET duration_ms = 185500 WHERE id = ?", {full.to_string()});
         }},
        {"a playlist entry more",
         [&] {
             call(lis, "updatePlaylist",
                  {{"playlistId", playlist}, {"songIdToAdd", bare.to_string()}});
         }},
    };
    for (const auto& [name, write] : writes) {
        write();
        check(name);
    }
    kept_test::KeptAnswers(cat.db(), {{"getStarred2's heads",
                                       {storage::VerifiedKind::SubsonicListHeads},
                                       [] { return std::string(); },
                                       [] { return std::string(); }}})
        .expect_every_kind_found();
}

// The written elements stand only in the answer form they were written for.
TEST_F(SongTexts, WrittenSongsRefuseAnotherForm) {
    const SubsonicNode json =
        answer("getPlaylist", {{"id", playlist}}, elements::AnswerForm{true, false});
    ASSERT_NE(json.written_elements(), nullptr);
    const SubsonicNode random = answer("getRandomSongs", {}, elements::AnswerForm{true, false});
    ASSERT_FALSE(random.children().empty());
    ASSERT_NE(random.children().front().written_elements(), nullptr);
    std::string out;
    EXPECT_THROW(write_xml(random, out), std::logic_error);
    EXPECT_THROW(write_xml(json, out), std::logic_error);
    EXPECT_THROW(write_json(json, "", true, out), std::logic_error);
    EXPECT_THROW(strip_for_legacy_client(json), std::logic_error);
    const SubsonicNode xml =
        answer("getPlaylist", {{"id", playlist}}, elements::AnswerForm{false, true});
    EXPECT_THROW(write_json(xml, "", true, out), std::logic_error);
}

} // namespace
} // namespace tarnwick::subsonic::testing
