// The update check through the real binary, against a manifest server on the loopback address.
#include "server_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarnwick::e2e {
namespace {

using namespace std::chrono_literals;

// A 200 with an empty body is no manifest: the status says "invalid", not "unreadable", and the
// warning carries the same word.
TEST(UpdateCheck, AnEmptyManifestAnswerIsShownAsInvalid) {
    FakeHttpServer manifests("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ScratchDir work;
    const auto data = work.path() / "data";
    prepare_data_folder(data);
    auto env = base_env(data);
    env["TARNWICK_UPDATE_CHECK"] = "on";
    env["TARNWICK_UPDATE_URL"] = "http://127.0.0.1:" + std::to_string(manifests.port());
    ServerProcess server(work.path(), {}, env);
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.err();
    const std::string base = "http://" + *address;
    setup_root(base, data);
    const std::string auth = root_bearer(base);

    const std::string ask = "curl -s --max-time 60 " + auth + base + "/api/v2/server/update";
    std::string status = run_shell(ask);
    EXPECT_NE(status.find(R"("failure":null)"), std::string::npos) << status;
    // The first check runs a few seconds after the start.
    for (int i = 0; i < 600 && status.find(R"("failure":null)") != std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        status = run_shell(ask);
    }
    EXPECT_NE(status.find(R"("failure":"invalid")"), std::string::npos) << status;
    const std::string log = server.out();
    const auto at = log.find("update check read nothing");
    ASSERT_NE(at, std::string::npos) << log;
    const auto begin = log.rfind('\n', at) + 1; // npos + 1 is 0: the first line
    const std::string line = log.substr(begin, log.find('\n', at) - begin);
    EXPECT_NE(line.find("invalid"), std::string::npos) << line;
    EXPECT_EQ(line.find("unreadable"), std::string::npos) << line;
}

} // namespace
} // namespace tarnwick::e2e
