// Metadata corrections on scanned MP3 files: the lists rebuilt in place, a removed list handed
// back to the file by reading it again, a file that cannot be read leaving everything as it was,
// the empty patch, and corrections surviving a rescan.

#include "catalog/songs.hpp"
#include "library/lifecycle/track_metadata.hpp"
#include "library/scan/scan_job_support.hpp"
#include "util/log_capture.hpp"
#include "util/service_error.hpp"

namespace tarnwick::core::scanner::scan_test {
namespace {

using library::lifecycle::set_correction;

constexpr const char* kOwner = "00000000-0000-4000-8000-000000000001";

class TrackMetadata : public library::scan::scan_test::ScanJob {
protected:
    // An MP3 of a fifth of a second tagged with the mid3v2 options, scanned.
    void song(const std::string& relative, const std::string& tags) {
        const auto path = root_ / relative;
        ASSERT_TRUE(
            test::run_kept("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 "
                           "-t 0.2 -c:a libmp3lame {out} && mid3v2 " +
                               tags + " {out}",
                           path));
        scan();
        track_ = *util::Uuid::parse(track_id_at(relative));
    }

    json::TrackMetadataPatch body(std::string_view json) {
        return json::TrackMetadataPatch::from_body(json);
    }

    storage::rows::SongItem correct(std::string_view json, const char* account = kOwner) {
        return set_correction(db_, handle_, *util::Uuid::parse(account), track_, body(json),
                              std::nullopt);
    }

    util::ServiceError::Kind refusal(std::string_view json, const char* account = kOwner) {
        try {
            correct(json, account);
        } catch (const util::ServiceError& e) {
            return e.kind();
        }
        ADD_FAILURE() << json << " was accepted";
        return util::ServiceError::Kind::Security;
    }

    std::string track_text(const std::string& column) {
        return text("SELECT " + column + " FROM track WHERE id='" + track_.to_string() + "'")
            .value_or("<null>");
    }

    // role:position:name of the track's participants.
    std::vector<std::string> participants() {
        return rows("SELECT tp.role || ':' || tp.position || ':' || ar.name FROM track_participant "
                    "tp JOIN artist ar ON ar.id=tp.artist_id WHERE tp.track_id='" +
                    track_.to_string() + "' ORDER BY tp.role, tp.position");
    }

    std::vector<std::string> genres() {
        return rows("SELECT g.name FROM track_genre tg JOIN genre g ON g.id=tg.genre_id WHERE "
                    "tg.track_id='" +
                    track_.to_string() + "' ORDER BY g.name");
    }

    std::int64_t events() { return count("SELECT COUNT(*) FROM library_event"); }

    util::Uuid track_;
};

TEST_F(TrackMetadata, ArtistsAreRebuiltInPlaceAndHandedBackToTheFile) {
    song("a.mp3", "-t Song -a Orig --TCOM Comp -g Rock");
    const std::string hash = track_text("full_hash");
    const auto before = events();

    const auto answer = correct(R"({"artists":["A"," ","B","a"]})");
    EXPECT_EQ(answer.artist, "A; B; a");
    EXPECT_EQ(track_text("artist_display"), "A; B; a");
    // "a" is the artist "A" again: skipped, leaving position 2 unused; the other roles stay
    // (the album artist the file's artist implied, the composer).
    EXPECT_EQ(participants(), (std::vector<std::string>{"albumartist:0:Orig", "artist:0:a",
                                                        "artist:1:B", "composer:0:Comp"}));
    EXPECT_EQ(text("SELECT artists FROM track_override"), R"(["A","B","a"])");
    EXPECT_EQ(text("SELECT artists FROM track_fts WHERE track_id='" + track_.to_string() + "'"),
              "B Comp Orig a");
    EXPECT_EQ(events(), before + 1);
    EXPECT_EQ(text("SELECT payload_json FROM library_event ORDER BY cursor DESC LIMIT 1"),
              "{\"full_hash\":\"" + hash + "\"}");
    EXPECT_EQ(track_text("full_hash"), hash);

    // The file is retagged outside; removing the correction reads it again.
    ASSERT_TRUE(test::run("mid3v2 -a C " + test::quote(root_ / "a.mp3")));
    const auto restored = correct(R"({"artists":null})");
    EXPECT_EQ(restored.artist, "C");
    EXPECT_EQ(participants(),
              (std::vector<std::string>{"albumartist:0:C", "artist:0:C", "composer:0:Comp"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_override"), 0);
    EXPECT_GT(events(), before + 1);
}

TEST_F(TrackMetadata, AFileThatCannotBeReadLeavesTheCorrection) {
    song("a.mp3", "-t Song -a Orig -g Rock");
    correct(R"({"artists":["A"],"genres":["Jazz"]})");
    const auto before = events();
    std::filesystem::remove(root_ / "a.mp3");

    test::LogCapture log;
    EXPECT_EQ(refusal(R"({"artists":null})"), util::ServiceError::Kind::Unavailable);
    EXPECT_EQ(log.count("cannot re-read a track whose correction is being removed"), 1u);
    EXPECT_EQ(text("SELECT artists || genres FROM track_override"), R"(["A"]["Jazz"])");
    EXPECT_EQ(track_text("artist_display"), "A");
    EXPECT_EQ(events(), before);
    // Nothing is removed, so nothing needs the file.
    EXPECT_EQ(correct(R"({"title":"T"})").title, "T");
}

TEST_F(TrackMetadata, GenresHandedBackKeepTheOtherCorrections) {
    song("a.mp3", "-t Song -a Orig -g Rock");
    correct(R"({"genres":["Jazz","Blues"],"title":"Mine"})");
    EXPECT_EQ(track_text("genre_display"), "Jazz; Blues");
    EXPECT_EQ(genres(), (std::vector<std::string>{"Blues", "Jazz"}));

    const auto answer = correct(R"({"genres":null})");
    EXPECT_EQ(track_text("genre_display"), "Rock");
    EXPECT_EQ(genres(), (std::vector<std::string>{"Rock"}));
    EXPECT_EQ(answer.title, "Mine");
    EXPECT_EQ(text("SELECT title FROM track_fts WHERE track_id='" + track_.to_string() + "'"),
              "Mine");
    EXPECT_EQ(rows("SELECT title || '|' || (genres IS NULL) FROM track_override"),
              std::vector<std::string>{"Mine|1"});
}

TEST_F(TrackMetadata, AnEmptyListCreditsNobody) {
    song("a.mp3", "-t Song -a Orig --TCOM Comp");
    const auto answer = correct(R"({"artists":[]})");
    EXPECT_EQ(track_text("artist_display"), "");
    EXPECT_EQ(participants(), (std::vector<std::string>{"albumartist:0:Orig", "composer:0:Comp"}));
    EXPECT_EQ(text("SELECT artists FROM track_override"), "[]");
    EXPECT_TRUE(answer.artists.empty());
}

TEST_F(TrackMetadata, TheEmptyPatchOnlyChecksTheRole) {
    song("a.mp3", "-t Song");
    exec("INSERT INTO account (id, username, password_hash, role, created_at, updated_at) VALUES "
         "('00000000-0000-4000-8000-000000000002', 'lis', 'x', 'user', 0, 0), "
         "('00000000-0000-4000-8000-000000000003', 'out', 'x', 'user', 0, 0)");
    exec("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES ('" +
         library_.to_string() + "', '00000000-0000-4000-8000-000000000002', 'listener', 0)");
    const auto before = events();
    EXPECT_EQ(correct("{}").title, "Song");
    EXPECT_EQ(refusal("{}", "00000000-0000-4000-8000-000000000002"),
              util::ServiceError::Kind::Forbidden);
    EXPECT_EQ(refusal("{}", "00000000-0000-4000-8000-000000000003"),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(refusal(R"({"title":"x"})", "00000000-0000-4000-8000-000000000002"),
              util::ServiceError::Kind::Forbidden);
    EXPECT_EQ(events(), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_override"), 0);

    // A stored role the service does not know is refused as invalid.
    exec("PRAGMA ignore_check_constraints = 1; UPDATE library_member SET role='boss' WHERE "
         "user_id='" +
         std::string(kOwner) + "'; PRAGMA ignore_check_constraints = 0");
    EXPECT_EQ(refusal("{}"), util::ServiceError::Kind::Invalid);
}

TEST_F(TrackMetadata, CorrectionsSurviveARescanOfAChangedFile) {
    song("a.mp3", "-t Song -a Orig -y 2001");
    correct(R"({"title":"Mine","artists":["Z"],"year":1999})");
    ASSERT_TRUE(test::run("mid3v2 -t Retagged -a Other " + test::quote(root_ / "a.mp3")));
    scan();
    EXPECT_EQ(track_text("title"), "Retagged");
    EXPECT_EQ(track_text("artist_display"), "Z");
    const util::Uuid ids[] = {track_};
    const auto shown = catalog::songs_by_ids(db_, ids, *util::Uuid::parse(kOwner)).front();
    EXPECT_EQ(shown.title, "Mine");
    EXPECT_EQ(shown.year, 1999);
}

TEST(TrackMetadataPatch, NormalisingTrimsTextsAndListsAndChecksRanges) {
    const auto patch = library::lifecycle::normalised(json::TrackMetadataPatch::from_body(
        R"({"title":" \u00a0 ","comment":" c\u3000","artists":[" x ","","\t"],"genres":[" "],)"
        R"("year":9999,"track_number":0})"));
    EXPECT_TRUE(patch.title.null());
    EXPECT_EQ(patch.comment.value, "c");
    EXPECT_EQ(patch.artists.value, std::vector<std::string>{"x"});
    EXPECT_TRUE(patch.genres.has_value());
    EXPECT_TRUE(patch.genres.value.empty());
    EXPECT_TRUE(patch.sort_title.absent());
    for (const char* bad : {R"({"year":0})", R"({"year":10000})", R"({"track_number":-1})",
                            R"({"disc_number":-1})"}) {
        EXPECT_THROW(library::lifecycle::normalised(json::TrackMetadataPatch::from_body(bad)),
                     util::ServiceError)
            << bad;
    }
}

} // namespace
} // namespace tarnwick::core::scanner::scan_test
