// Libraries and their scans through the real binary: setup makes the first library from the
// music folder, an administrator adds another, and a client follows its scan as server-sent
// events over the wire.
#include "server_support.hpp"

#include <gtest/gtest.h>

#include "json_member.hpp"

#include <csignal>

namespace tarnwick::e2e {
namespace {

std::string member(const std::string& body, std::string_view name) {
    return testing::string_member(body, name);
}

void make_tones(const std::filesystem::path& folder, int count) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const auto file = folder / ("tone" + std::to_string(i) + ".wav");
        // Made once for the build (kept_fixture).
        ASSERT_TRUE(copy_of_fixture(
            "ffmpeg -v error -f lavfi -i sine=frequency=" + std::to_string(300 + 10 * i) +
                ":sample_rate=8000 -t 0.2 {out}",
            file));
    }
}

TEST(LibraryScans, SetupAddsTheMusicFolderAndScansAreFollowedLive) {
    ScratchDir work;
    const auto data = work.path() / "data";
    prepare_data_folder(data);
    const auto music = work.path() / "music";
    const auto more = work.path() / "more";
    make_tones(music, 3);
    make_tones(more, 30);
    auto env = base_env(data);
    env["TARNWICK_MUSIC_DIR"] = music.string();
    ServerProcess server(work.path(), {}, env);
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.err();
    const std::string base = "http://" + *address;
    const std::string curl = "curl -s --max-time 60 ";

    const std::string setup = setup_root(base, data);
    const std::string first_scan = member(setup, "scan_id");
    ASSERT_FALSE(first_scan.empty()) << setup << server.out();
    const std::string auth = root_bearer(base);

    // The first scan, once over, streams its snapshot and ends; never compressed.
    std::string status;
    for (int i = 0; i < 600 && status.find("\"completed\"") == std::string::npos; ++i) {
        status = run_shell(curl + auth + base + "/api/v2/scans/" + first_scan);
    }
    EXPECT_NE(status.find(R"("status":"completed","total_files":3,"processed_files":3,"added":3)"),
              std::string::npos)
        << status;
    const std::string finished =
        run_shell(curl + "-N -D - -H 'accept-encoding: br, gzip' " + auth + base +
                  "/api/v2/scans/" + first_scan + "/events; echo \"exit $?\"");
    EXPECT_NE(finished.find("content-type: text/event-stream\r\n"), std::string::npos) << finished;
    EXPECT_NE(finished.find("cache-control: no-cache\r\n"), std::string::npos);
    EXPECT_EQ(finished.find("content-encoding"), std::string::npos);
    EXPECT_EQ(occurrences(finished, "event: snapshot\ndata: {"), 1u);
    EXPECT_EQ(occurrences(finished, "event: "), 1u);
    EXPECT_TRUE(finished.ends_with("}\n\nexit 0\n")) << finished;

    // A new library's scan, followed from its start: progress every 25 files and at the last,
    // the completed record, then the end of the body.
    const std::string created =
        run_shell(curl + auth + "-H 'content-type: application/json' -d '" +
                  R"({"name":"  second  ","path":")" + more.string() +
                  R"(","visibility":"shared"}' )" + base + "/api/v2/libraries");
    const std::string scan = member(created, "scan_id");
    ASSERT_FALSE(scan.empty()) << created;
    const std::string live =
        run_shell(curl + "-N " + auth + base + "/api/v2/scans/" + scan + "/events");
    EXPECT_TRUE(live.starts_with("event: snapshot\ndata: {")) << live;
    // Unless the scan was over before the stream began, its progress follows the snapshot.
    const bool over_at_once =
        live.find("\n\n") == live.rfind("\n\n") && live.find("\"completed\"") != std::string::npos;
    if (!over_at_once) {
        EXPECT_NE(live.find("event: progress\ndata: {"), std::string::npos) << live;
    }
    for (auto at = live.find("\"processed_files\":"); at != std::string::npos;
         at = live.find("\"processed_files\":", at + 1)) {
        const long n = std::stol(live.substr(at + 18));
        EXPECT_TRUE(n % 25 == 0 || n == 30) << n;
    }
    const auto last = live.rfind("event: ");
    EXPECT_TRUE(over_at_once || live.substr(last).starts_with("event: progress\n")) << live;
    EXPECT_NE(live.substr(last).find(R"("status":"completed","total_files":30)"), std::string::npos)
        << live;

    const std::string listed = run_shell(curl + auth + base + "/api/v2/libraries");
    EXPECT_LT(listed.find("\"name\":\"Music\""), listed.find("\"name\":\"second\"")) << listed;
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0) << server.err();

    // The log tells when each scan is over, with what it did, and when the server has stopped.
    const std::string log = server.out();
    for (const auto& [name, added] : {std::pair{"Music", 3}, std::pair{"second", 30}}) {
        const auto line = log.find("library scan finished library=\"" + std::string(name) + "\"");
        ASSERT_NE(line, std::string::npos) << log;
        const std::string text = log.substr(line, log.find('\n', line) - line);
        EXPECT_NE(
            text.find(" added=" + std::to_string(added) + " changed=0 removed=0 errors=0 seconds="),
            std::string::npos)
            << text;
    }
    EXPECT_NE(log.rfind("Tarnwick Server stopped"), std::string::npos) << log;
    EXPECT_GT(log.rfind("Tarnwick Server stopped"), log.rfind("library scan finished"));
}

} // namespace
} // namespace tarnwick::e2e
