// A library's scan history and full rescans through the whole application: the maintainers'
// review of past scans with the files each could not use, and the scan that reads every file.
#include <boost/json.hpp>

#include "api/library_fixture.hpp"

namespace tarnwick {
namespace {

class ScanHistoryRoutes : public LibraryRoutes {
protected:
    void SetUp() override {
        LibraryRoutes::SetUp();
        const auto created = create(create_body("Tunes", music));
        library = member(created.body, "library_id");
        first_scan = member(created.body, "scan_id");
        idle();
        scans = "/api/v2/libraries/" + library + "/scans";
    }

    std::string library;
    std::string first_scan;
    std::string scans;
};

TEST_F(ScanHistoryRoutes, PastScansComeNewestFirstWithTheirFirstErrorFiles) {
    // 120 errors recorded for the first scan: the history shows the first hundred, in order,
    // and the count of them all.
    sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 119) INSERT "
        "INTO scan_error (scan_id, relative_path, message, created_at) SELECT '" +
        first_scan + "', 'bad/' || i || '.mp3', 'unreadable', 5 FROM n");
    sql("UPDATE scan_job SET errors = 120 WHERE id = '" + first_scan + "'");
    const auto second = call("POST", scans, {}, admin());
    ASSERT_EQ(second.status, 202);
    idle();

    const auto answer = call("GET", scans, {}, admin());
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto history = boost::json::parse(answer.body).as_array();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].at("id").as_string(), member(second.body, "scan_id"));
    EXPECT_EQ(history[0].at("trigger").as_string(), "manual");
    EXPECT_TRUE(history[0].at("error_files").as_array().empty());
    const auto& first = history[1].as_object();
    EXPECT_EQ(first.at("id").as_string(), first_scan);
    EXPECT_EQ(first.at("trigger").as_string(), "library_added");
    EXPECT_EQ(first.at("status").as_string(), "completed");
    EXPECT_EQ(first.at("errors").as_int64(), 120);
    EXPECT_FALSE(first.at("full_scan").as_bool());
    EXPECT_TRUE(first.at("completed_at").is_int64());
    const auto& files = first.at("error_files").as_array();
    ASSERT_EQ(files.size(), 100u);
    EXPECT_EQ(files[0].at("path").as_string(), "bad/0.mp3");
    EXPECT_EQ(files[99].at("path").as_string(), "bad/99.mp3");
    EXPECT_EQ(files[0].at("message").as_string(), "unreadable");

    const auto page = call("GET", scans + "?limit=1&offset=1", {}, admin());
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(boost::json::parse(page.body).as_array().size(), 1u);
    EXPECT_EQ(boost::json::parse(page.body).as_array()[0].at("id").as_string(), first_scan);
}

TEST_F(ScanHistoryRoutes, OnlyTheMaintainersReadTheHistory) {
    const auto manager = user("mona", library, "manager");
    const auto listener = user("lena", library, "listener");
    const auto stranger = user("sam");
    EXPECT_EQ(call("GET", scans, {}, manager).status, 200);
    EXPECT_EQ(call("GET", scans, {}, listener).status, 404);
    EXPECT_EQ(call("GET", scans, {}, stranger).status, 404);
    EXPECT_EQ(call("GET", scans, {}).status, 401);
    for (const char* query : {"?limit=0", "?limit=101", "?offset=-1"}) {
        EXPECT_EQ(call("GET", scans + query, {}, admin()).status, 422) << query;
    }
}

TEST_F(ScanHistoryRoutes, AFullRescanReadsEveryFileAndIsAskedOnlyByMaintainers) {
    const auto listener = user("lena", library, "listener");
    const auto manager = user("mona", library, "manager");
    EXPECT_EQ(call("POST", scans + "?full=true", {}, listener).status, 404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE full_scan_requested_at IS NOT NULL"), 0);
    EXPECT_EQ(call("POST", scans + "?full=maybe", {}, admin()).status, 400);

    for (const auto& who : {manager, admin()}) {
        const auto queued = call("POST", scans + "?full=true", {}, who);
        ASSERT_EQ(queued.status, 202) << queued.body;
        idle();
        EXPECT_EQ(count("SELECT full_scan FROM scan_job WHERE id = '" +
                        member(queued.body, "scan_id") + "'"),
                  1);
        // Cleared by the completed scan, so the next plain scan is a plain one again.
        EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE full_scan_requested_at IS NOT NULL"),
                  0);
    }
    const auto plain = call("POST", scans, {}, admin());
    idle();
    EXPECT_EQ(
        count("SELECT full_scan FROM scan_job WHERE id = '" + member(plain.body, "scan_id") + "'"),
        0);
}

} // namespace
} // namespace tarnwick
