// The scan methods through the route: the status counts what the caller's libraries hold, and a
// scan is asked for each library the caller owns or manages, in name order.

#include "front_fixture.hpp"

#include "library/scan/scanner.hpp"

namespace tarnwick::subsonic::testing {
namespace {

class SubsonicScans : public SubsonicFront {
protected:
    std::string library(std::string_view name) {
        const std::string id = util::Uuid::v4().to_string();
        const auto root = dir / ("root-" + std::string(name));
        std::filesystem::create_directories(root);
        sql("INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
            "updated_at) VALUES ('" +
            id + "', '" + alice.to_string() + "', '" + std::string(name) + "', '" + root.string() +
            "', 'private', 0, 0)");
        return id;
    }

    void member(const std::string& library, const util::Uuid& account, std::string_view role) {
        sql("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES ('" +
            library + "', '" + account.to_string() + "', '" + std::string(role) + "', 0)");
    }

    void track(const std::string& library, int n, bool available) {
        const std::string hash(64, 'a');
        sql("INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
            "quick_hash, full_hash, title, duration_ms, is_available, created_at, updated_at) "
            "VALUES ('" +
            util::Uuid::v4().to_string() + "', '" + library + "', 't" + std::to_string(n) +
            ".flac', 1, 0, '" + hash + "', '" + hash + "', 'T', 1000, " + (available ? "1" : "0") +
            ", 0, 0)");
    }

    void queued_scan(const std::string& library) {
        sql("INSERT INTO scan_job (id, library_id, \"trigger\", status, created_at) VALUES ('" +
            util::Uuid::v4().to_string() + "', '" + library + "', 'manual', 'queued', 0)");
    }

    std::string status(std::string_view who) {
        const auto body = get("/rest/getScanStatus?f=json&" + std::string(who)).body;
        const auto at = body.find("\"scanStatus\":");
        return at == std::string::npos ? body : body.substr(at, body.find('}', at) - at + 1);
    }

    static constexpr std::string_view as_alice = "u=alice&p=open+sesame%21";
    static constexpr std::string_view as_bob = "u=bob&p=bob%27s+secret";
};

TEST_F(SubsonicScans, StatusCountsAvailableTracksOfTheCallersLibraries) {
    EXPECT_EQ(status(as_alice), R"("scanStatus":{"count":0,"scanning":false})");
    const auto mine = library("mine");
    const auto listened = library("listened");
    const auto theirs = library("theirs");
    member(mine, alice, "owner");
    member(listened, alice, "listener");
    member(theirs, bob, "owner");
    track(mine, 1, true);
    track(mine, 2, false);
    track(listened, 3, true);
    track(theirs, 4, true);
    queued_scan(theirs);
    EXPECT_EQ(status(as_alice), R"("scanStatus":{"count":2,"scanning":false})");
    EXPECT_EQ(status(as_bob), R"("scanStatus":{"count":1,"scanning":true})");
    queued_scan(listened);
    EXPECT_EQ(status(as_alice), R"("scanStatus":{"count":2,"scanning":true})");
}

TEST_F(SubsonicScans, StartScanAsksForOwnedAndManagedLibrariesInNameOrder) {
    state.scanner = std::make_shared<library::scan::ScannerHandle>(state.db, dir / "artwork", 1);
    http::Router router;
    add_routes(router, state);
    app = std::make_shared<http::Application>(
        std::move(router), [](http::Request&) { return http::Response(404); }, http::AppOptions{});
    const auto beta = library("Beta");
    const auto alpha = library("alpha");
    const auto gamma = library("gamma");
    member(beta, alice, "owner");
    member(alpha, alice, "manager");
    member(gamma, alice, "listener");
    member(gamma, bob, "listener");

    const auto by_bob = get("/rest/startScan?f=json&" + std::string(as_bob)).body;
    EXPECT_NE(by_bob.find("\"scanStatus\":{"), std::string::npos) << by_bob;
    const auto by_alice = get("/rest/startScan?f=json&" + std::string(as_alice)).body;
    EXPECT_NE(by_alice.find("\"scanStatus\":{"), std::string::npos) << by_alice;

    auto conn = state.db->acquire();
    auto stmt = conn->cached("SELECT library_id, requested_by, \"trigger\" FROM scan_job ORDER BY "
                             "rowid");
    std::vector<std::string> asked;
    while (stmt.step()) {
        const auto row = stmt.row();
        EXPECT_EQ(row.text("requested_by"), alice.to_string());
        EXPECT_EQ(row.text("trigger"), "manual");
        asked.emplace_back(row.text("library_id"));
    }
    EXPECT_EQ(asked, (std::vector<std::string>{alpha, beta}));
}

} // namespace
} // namespace tarnwick::subsonic::testing
