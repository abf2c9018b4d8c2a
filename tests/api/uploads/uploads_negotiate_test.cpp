// Upload negotiation through the whole application: verdicts, their order of precedence, and the
// refusals of a malformed batch or an unfit caller.
#include "uploads_fixture.hpp"

#include "library/scan/scan_job.hpp"
#include "storage/deferred_indexes.hpp"

namespace tarnwick {
namespace {

constexpr std::string_view validation =
    R"({"code":"validation_error","message":"The request is invalid"})";
constexpr std::string_view not_found = R"({"code":"not_found","message":"Resource not found"})";

class NegotiateUploads : public UploadRoutes {
protected:
    void SetUp() override {
        UploadRoutes::SetUp();
        library_id = open_library();
        other_id = member(create(create_body("Other", other)).body, "library_id");
        idle();
        present_track = add_track(library_id, hash_of('1'), 500, true);
        add_track(library_id, hash_of('2'), 50, false);
        add_track(other_id, hash_of('3'), 50, true);
        // One session of the administrator elsewhere: it counts toward the sessions per account.
        add_session(other_id, hash_of('9'), 10, clock_far());
    }

    std::string add_track(const std::string& library, const std::string& hash, std::int64_t size,
                          bool available) {
        const std::string id = util::Uuid::v4().to_string();
        sql("INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
            "quick_hash, full_hash, title, duration_ms, is_available, created_at, updated_at) "
            "VALUES ('" +
            id + "', '" + library + "', '" + id + ".flac', " + std::to_string(size) + ", 1, '" +
            hash + "', '" + hash + "', 'T', 1000, " + (available ? "1" : "0") + ", 1, 1)");
        return id;
    }

    void add_session(const std::string& library, const std::string& hash, std::int64_t size,
                     std::int64_t expires_at) {
        sql("INSERT INTO upload_session (id, library_id, user_id, declared_hash, declared_size, "
            "extension, created_at, expires_at) SELECT '" +
            util::Uuid::v4().to_string() + "', '" + library + "', id, '" + hash + "', " +
            std::to_string(size) + ", 'flac', 1, " + std::to_string(expires_at) +
            " FROM account WHERE username = 'root'");
    }
    static std::int64_t clock_far() { return 4102444800000; }

    // The decisions of an answer, in order, as "decision" or "decision:extra" where extra is the
    // track id of a present file.
    static std::vector<std::string> decisions(const std::string& body) {
        std::vector<std::string> out;
        std::size_t at = 0;
        while ((at = body.find(R"("decision":")", at)) != std::string::npos) {
            at += 12;
            out.push_back(body.substr(at, body.find('"', at) - at));
        }
        return out;
    }

    std::string library_id;
    std::string other_id;
    std::string present_track;
};

TEST_F(NegotiateUploads, EachOfferGetsTheFirstVerdictThatApplies) {
    const struct Case {
        const char* name;
        std::vector<std::string> earlier; // a batch negotiated first
        std::vector<std::string> offers;
        std::vector<std::string> expected;
    } cases[] = {
        {"a file the library holds is present whatever else is wrong with it",
         {},
         {offer(hash_of('1'), 99999, "wv")},
         {"present"}},
        {"only an available track of this library is present",
         {},
         {offer(hash_of('2'), 100), offer(hash_of('3'), 100, "mp3")},
         {"accepted", "accepted"}},
        {"extensions: unknown, dots only, refused by uploads, then a padded one in capitals",
         {},
         {offer(hash_of('a'), 10, "txt"), offer(hash_of('b'), 10, "..."),
          offer(hash_of('c'), 10, "wv"), offer(hash_of('d'), 10, "ape"),
          offer(hash_of('e'), 10, ""), offer(hash_of('f'), 10, " ..FLAC ")},
         {"unsupported_format", "unsupported_format", "unsupported_format", "unsupported_format",
          "unsupported_format", "accepted"}},
        {"the largest file passes, one byte more does not; format before size",
         {},
         {offer(hash_of('a'), 1000), offer(hash_of('b'), 1001), offer(hash_of('c'), 5000, "txt")},
         {"accepted", "too_large", "unsupported_format"}},
        {"earlier offers of the batch count toward the quota; equal to it passes",
         {},
         {offer(hash_of('a'), 1000), offer(hash_of('b'), 1000), offer(hash_of('c'), 1)},
         {"accepted", "accepted", "quota_exceeded"}},
        {"sessions count over all libraries, before the quota",
         {},
         {offer(hash_of('a'), 1), offer(hash_of('b'), 1), offer(hash_of('c'), 1),
          offer(hash_of('d'), 5000), offer(hash_of('e'), 5000, "txt"), offer(hash_of('f'), 1)},
         {"accepted", "accepted", "accepted", "too_large", "unsupported_format",
          "too_many_sessions"}},
        {"a resumed session is counted once, whatever size it is offered with now",
         {offer(hash_of('a'), 1000)},
         {offer(hash_of('a'), 7, "txt"), offer(hash_of('b'), 1000)},
         {"accepted", "accepted"}},
    };
    // Every case as it is, then again while a large first scan has deferred the track indexes
    // (the content's among them).
    for (const bool deferred : {false, true}) {
        if (deferred) {
            auto guard = storage::write_lock(*state.db);
            auto tx = storage::begin_immediate(*state.db);
            ASSERT_EQ(storage::defer_indexes(*tx, library::scan::deferrable_track_indexes),
                      library::scan::deferrable_track_indexes.size());
            tx.commit();
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (deferred ? " (indexes deferred)" : ""));
            sql("DELETE FROM upload_session WHERE library_id = '" + library_id + "'");
            std::string earlier;
            if (!c.earlier.empty()) {
                earlier = negotiate(library_id, batch(c.earlier), admin()).body;
            }
            const auto answer = negotiate(library_id, batch(c.offers), admin());
            ASSERT_EQ(answer.status, 200) << answer.body;
            EXPECT_EQ(decisions(answer.body), c.expected) << answer.body;
            if (!c.earlier.empty()) {
                // The same session, unchanged: its whole state is the same text.
                const auto first = earlier.find(R"("session":)");
                const auto again = answer.body.find(R"("session":)");
                ASSERT_NE(first, std::string::npos);
                EXPECT_EQ(earlier.substr(first, earlier.find('}', first) - first),
                          answer.body.substr(again, answer.body.find('}', again) - again));
            }
        }
    }
}

TEST_F(NegotiateUploads, AnAnswerCarriesTheNormalisedHashAndOnlyTheMembersItHas) {
    const std::string upper(64, 'A');
    const auto answer = negotiate(library_id,
                                  batch({offer(" " + upper + "\\t", 10, "..FLAC"),
                                         offer(hash_of('1'), 10), offer(hash_of('c'), 10, "txt")}),
                                  admin());
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto id = sql_text("SELECT id FROM upload_session WHERE declared_hash = '" +
                             std::string(64, 'a') + "'");
    const auto expires = sql_text("SELECT expires_at FROM upload_session WHERE id = '" + id + "'");
    EXPECT_EQ(answer.body, R"({"verdicts":[{"full_hash":")" + std::string(64, 'a') +
                               R"(","decision":"accepted","session":{"session_id":")" + id +
                               R"(","next_chunk":0,"received_bytes":0,"chunk_bytes":100,)"
                               R"("expires_at":)" +
                               expires + R"(}},{"full_hash":")" + hash_of('1') +
                               R"(","decision":"present","track_id":")" + present_track +
                               R"("},{"full_hash":")" + hash_of('c') +
                               R"(","decision":"unsupported_format"}]})");
    EXPECT_EQ(sql_text("SELECT extension FROM upload_session WHERE id = '" + id + "'"), "flac");
}

TEST_F(NegotiateUploads, AClosedLibraryRefusesEveryOfferWithoutLookingForIt) {
    sql("UPDATE library SET accepts_uploads = 0 WHERE id = '" + library_id + "'");
    const auto answer =
        negotiate(library_id, batch({offer(hash_of('1'), 10), offer(hash_of('a'), 10)}), admin());
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(decisions(answer.body),
              (std::vector<std::string>{"library_closed", "library_closed"}));
    EXPECT_EQ(answer.body.find("track_id"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM upload_session WHERE library_id = '" + library_id + "'"),
              0);
}

TEST_F(NegotiateUploads, SpaceInUseSaturatesRatherThanFailing) {
    // Two tracks whose sizes sum past the 64-bit range: the library is full, not broken.
    add_track(library_id, hash_of('5'), 9000000000000000000, true);
    add_track(library_id, hash_of('6'), 9000000000000000000, true);
    const auto answer = negotiate(library_id, batch({offer(hash_of('a'), 1)}), admin());
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(decisions(answer.body), std::vector<std::string>{"quota_exceeded"});
}

TEST_F(NegotiateUploads, AMalformedBatchIsRefusedWholeBeforeAnythingIsRead) {
    // An expired session the negotiation would sweep first: it stays when nothing is read.
    add_session(library_id, hash_of('7'), 10, 1);
    std::vector<std::string> too_many;
    for (char c : std::string("abcdef012")) {
        too_many.push_back(offer(hash_of(c), 1));
    }
    const struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"no offer", R"({"offers":[]})"},
        {"one more than the batch limit", batch(too_many)},
        {"a 63-digit hash", batch({offer(std::string(63, 'a'), 1)})},
        {"a 65-digit hash", batch({offer(std::string(65, 'a'), 1)})},
        {"a hash with a letter past f", batch({offer(std::string(63, 'a') + "g", 1)})},
        {"a blank hash", batch({offer("   ", 1)})},
        {"size zero among good offers", batch({offer(hash_of('a'), 1), offer(hash_of('b'), 0)})},
        {"a negative size", batch({offer(hash_of('a'), -1)})},
        {"two hashes that differ in case only",
         batch({offer(std::string(64, 'a'), 1), offer(std::string(64, 'A'), 1)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = negotiate(library_id, c.body, admin());
        EXPECT_EQ(answer.status, 422);
        EXPECT_EQ(answer.body, validation);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM upload_session WHERE library_id = '" + library_id + "'"),
              1);
    // Exactly the batch limit is answered, and its sweep clears the expired session.
    too_many.pop_back();
    EXPECT_EQ(negotiate(library_id, batch(too_many), admin()).status, 200);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM upload_session WHERE declared_hash = '" + hash_of('7') + "'"),
        0);
}

TEST_F(NegotiateUploads, TheFrontAndTheCallersStandingComeFirst) {
    const auto listener = user("listener", library_id, "listener");
    const auto stranger = user("stranger");
    const auto manager = user("manager", library_id, "manager");
    const auto good = batch({offer(hash_of('a'), 10)});
    const auto path = "/api/v2/libraries/" + library_id + "/uploads";
    const auto reader_token = member(
        call("POST", "/api/v2/api-tokens", R"({"name":"r","scopes":["read"]})", admin()).body,
        "secret");
    const struct Case {
        const char* name;
        std::string path;
        std::string body;
        Headers who;
        std::string content_type;
        int status;
    } cases[] = {
        {"a library id that is no UUID", "/api/v2/libraries/nope/uploads", good, admin(),
         "application/json", 400},
        {"over the body limit, before authentication",
         path,
         std::string(static_cast<std::size_t>(state.negotiate_body_limit) + 1, ' '),
         {},
         "application/json",
         413},
        {"not JSON by its type", path, good, admin(), "text/plain", 415},
        {"a misfit body", path, R"({"offers":"x"})", {}, "application/json", 422},
        {"no credential", path, good, {}, "application/json", 401},
        {"a credential limited to reading", path, good, bearer(reader_token), "application/json",
         403},
        {"a listener", path, good, listener, "application/json", 404},
        {"a stranger", path, good, stranger, "application/json", 404},
        {"an unknown library", "/api/v2/libraries/" + util::Uuid::v4().to_string() + "/uploads",
         good, admin(), "application/json", 404},
        {"a manager", path, good, manager, "application/json", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = call("POST", c.path, c.body, c.who, c.content_type);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.status == 404) {
            EXPECT_EQ(answer.body, not_found);
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM upload_session WHERE library_id = '" + library_id + "'"),
              1);
}

} // namespace
} // namespace tarnwick
