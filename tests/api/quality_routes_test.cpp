// The re-analysis route in process: what is refused before the caller is known, the scopes and
// roles it lets through, and the empty 202.
#include "browse_fixture.hpp"

namespace tarnwick::browse_test {
namespace {

using namespace std::chrono_literals;

class QualityRoutes : public BrowseApi {
protected:
    void SetUp() override {
        state.services = std::make_shared<services::DomainServices>();
        state.services->quality = std::make_shared<services::QualityState>(1, 20s);
        app = api::build(api::FrontOptions{}, api::route_context(state));
        owner = cat.account("owner");
        manager = cat.account("manager");
        listener = cat.account("listener");
        stranger = cat.account("stranger");
        library = cat.library("Music", owner);
        cat.member(library, manager, "manager");
        cat.member(library, listener, "listener");
        TrackSpec spec;
        spec.title = "a";
        const Uuid track = cat.track(library, spec);
        cat.exec("INSERT INTO track_quality (track_id, full_hash, version, decoder, outcome, "
                 "failure, analyzed_at) VALUES (?, ?, 1, ?, 'unreadable', 'decode', 1)",
                 {track.to_string(), reads_test::hash_of('b'), std::string(64, 'f')});
    }

    std::int64_t rows() {
        auto conn = cat.db().acquire();
        return conn->prepare("SELECT count(*) FROM track_quality").scalar_int().value_or(-1);
    }

    Uuid owner, manager, listener, stranger, library;
};

TEST_F(QualityRoutes, CallersAndScopesToStatus) {
    const std::string path = "/api/v2/libraries/" + library.to_string() + "/quality/analysis";
    struct Row {
        std::string name;
        std::string target;
        std::string token;
        int status;
        bool deleted;
    };
    const std::vector<Row> rows_table = {
        {"not a UUID, no credential", "/api/v2/libraries/xyz/quality/analysis", "", 400, false},
        {"no credential", path, "", 401, false},
        {"read scope", path, token_of(owner, {"read"}), 403, false},
        {"listener", path, token_of(listener), 404, false},
        {"stranger", path, token_of(stranger), 404, false},
        {"unknown library", "/api/v2/libraries/" + Uuid::v4().to_string() + "/quality/analysis",
         token_of(owner), 404, false},
        {"manager with write scope", path, token_of(manager, {"write"}), 202, true},
        {"owner", path, token_of(owner), 202, true},
    };
    for (const auto& row : rows_table) {
        const auto answer = call("POST", row.target, row.token);
        EXPECT_EQ(answer.status, row.status) << row.name << ": " << answer.body;
        EXPECT_EQ(rows(), row.deleted ? 0 : 1) << row.name;
        if (row.status == 202) {
            EXPECT_TRUE(answer.body.empty()) << row.name;
            EXPECT_FALSE(answer.headers.get("content-type")) << row.name;
            EXPECT_TRUE(state.services->quality->wake_pending());
        } else {
            EXPECT_FALSE(state.services->quality->wake_pending()) << row.name;
        }
        if (row.status == 404) {
            EXPECT_EQ(answer.body, R"({"code":"not_found","message":"Resource not found"})");
        }
        state.services->quality->wait_for_wake([] { return true; });
        cat.exec("INSERT OR IGNORE INTO track_quality (track_id, full_hash, version, decoder, "
                 "outcome, failure, analyzed_at) SELECT id, full_hash, 1, ?, 'unreadable', "
                 "'decode', 1 FROM track",
                 {std::string(64, 'f')});
    }
}

} // namespace
} // namespace tarnwick::browse_test
