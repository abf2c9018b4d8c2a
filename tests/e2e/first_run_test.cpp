// A newcomer's first run: the shell commands of README.md's script section, pasted into bash
// against a fresh server, end in a Subsonic player's 200 from getArtists; and what the server
// tells that person on the way (the setup line, plain log lines in a file).

#include "server_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

// The first ```sh block after the "## From a script" heading of README.md, its address and music
// lines pointed at this test's server and folder.
std::string first_run_commands(const std::string& base, const fs::path& music) {
    const fs::path readme =
        fs::path(TARNWICK_TEST_FIXTURES).parent_path().parent_path() / "README.md";
    const std::string text = read_file(readme);
    const auto section = text.find("## From a script");
    EXPECT_NE(section, std::string::npos);
    const auto open = text.find("```sh\n", section);
    const auto close = text.find("```\n", open + 6);
    EXPECT_NE(open, std::string::npos);
    std::istringstream lines(text.substr(open + 6, close - open - 6));
    std::string out = "set -e\n";
    int replaced = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("TW=")) {
            line = "TW=" + base;
            ++replaced;
        } else if (line.starts_with("MUSIC=")) {
            line = "MUSIC=" + music.string();
            ++replaced;
        }
        out += line + "\n";
    }
    EXPECT_EQ(replaced, 2) << "the README's commands name the address and the music folder";
    return out;
}

TEST(FirstRun, TheReadmeCommandsReachASubsonicPlayersArtists) {
    ScratchDir work;
    const fs::path data = work.path() / "data";
    const fs::path music = work.path() / "music";
    fs::create_directories(music);
    ASSERT_TRUE(run_shell("ffmpeg -v error -f lavfi -i sine=frequency=440 -t 1 -metadata "
                          "artist='Ann Vale' -metadata title=Tone '" +
                          (music / "tone.flac").string() + "' && echo ok") == "ok\n");
    // Enough files that the first scan is still running when a block that does not wait for it
    // asks for the artists: each copy has an artist of its own.
    constexpr int copies = 300;
    ASSERT_EQ(run_shell("/usr/bin/python3 -c \"import shutil, sys; from mutagen.flac import FLAC\n"
                        "for i in range(" +
                        std::to_string(copies) +
                        "):\n"
                        "    path = sys.argv[1] + '/copy%03d.flac' % i\n"
                        "    shutil.copyfile(sys.argv[1] + '/tone.flac', path)\n"
                        "    f = FLAC(path); f['artist'] = 'Copy %03d' % i; f.save()\n"
                        "print('ok')\" '" +
                        music.string() + "'"),
              "ok\n");
    // Bound to a port the system picks; the README's server listens on its default.
    ServerProcess server(work.path(), {}, with_quality_analysis(base_env(data)));
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.out() << server.err();
    const std::string base = "http://" + *address;

    // The line that names the setup token's file also names the route and the Origin to send.
    const std::string out = server.out();
    const auto notice = out.find("the setup token stored in this file");
    ASSERT_NE(notice, std::string::npos) << out;
    const std::string line = out.substr(notice, out.find('\n', notice) - notice);
    EXPECT_NE(line.find("route=\"POST /api/v2/setup\""), std::string::npos) << line;
    EXPECT_NE(line.find("origin=http://127.0.0.1:"), std::string::npos) << line;

    // Pasted into a shell in the folder that holds data/, as `make run` leaves it.
    std::ofstream(work.path() / "first-run.sh") << first_run_commands(base, music);
    ProcessOptions options;
    options.program = "/bin/bash";
    options.args = {(work.path() / "first-run.sh").string()};
    options.env = base_env(data);
    options.cwd = work.path();
    const auto run = run_process(options);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto last = run.out.rfind("{\"subsonic-response\":");
    ASSERT_NE(last, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"status\":\"ok\"", last), std::string::npos) << run.out.substr(last);
    EXPECT_NE(run.out.find("\"artists\":", last), std::string::npos) << run.out.substr(last);
    // The commands wait for the first scan, so the list holds every artist of the folder.
    const std::string artists = run.out.substr(last);
    EXPECT_NE(artists.find("\"name\":\"Ann Vale\""), std::string::npos) << artists;
    std::size_t listed = 0;
    for (auto at = artists.find("\"name\":\"Copy "); at != std::string::npos;
         at = artists.find("\"name\":\"Copy ", at + 1)) {
        ++listed;
    }
    EXPECT_EQ(listed, static_cast<std::size_t>(copies));
}

TEST(FirstRun, LogsWrittenToAFileCarryNoColourCodes) {
    // Even without NO_COLOR: colour is for a terminal, and this output is a file.
    ScratchDir work;
    auto env = base_env(work.path() / "data");
    env.erase("NO_COLOR");
    ServerProcess server(work.path(), {}, env);
    ASSERT_TRUE(server.wait_ready()) << server.out() << server.err();
    EXPECT_EQ(server.out().find('\x1b'), std::string::npos) << server.out();
}

} // namespace
} // namespace tarnwick::e2e
