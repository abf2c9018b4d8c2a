// Mixes, similar songs and listening statistics through the real binary, over two scanned
// libraries of tagged files, with listens and a star written into the database as a client's
// play reports would leave them. The mix order is checked against an outside BLAKE3 (b3sum),
// the window start against Python's calendar, and the answers against the served OpenAPI
// document with the shared checker (tests/tools/openapi_check.py).
#include "server_support.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "json_member.hpp"

namespace tarnwick::e2e {
namespace {

namespace json = boost::json;

constexpr std::int64_t kDay = 86'400'000;

struct Song {
    const char* title;
    const char* artist;
    const char* genre;
    const char* year;
};

void make_songs(const std::filesystem::path& folder, std::initializer_list<Song> songs) {
    std::filesystem::create_directories(folder);
    int i = 0;
    for (const auto& s : songs) {
        const auto file = folder / (std::string(s.title) + ".mp3");
        // Made once for the build (kept_fixture).
        ASSERT_TRUE(copy_of_fixture(
            "ffmpeg -v error -f lavfi -i sine=frequency=" + std::to_string(300 + i++) +
                ":sample_rate=8000 -t 0.3 -metadata title='" + s.title + "' -metadata artist='" +
                s.artist + "' -metadata genre='" + s.genre + "' -metadata date=" + s.year +
                " {out}",
            file));
    }
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        data = work.path() / "data";
        prepare_data_folder(data);
        make_songs(work.path() / "music", {{"a", "Alpha", "Hip-Hop", "1994"},
                                           {"b", "Beta", "Rock", "1996"},
                                           {"c", "Gamma", "Hip-Hop", "2003"},
                                           {"d", "Delta", "Rock", "2005"}});
        make_songs(work.path() / "more", {{"e", "Epsilon", "Hip Hop", "1999"}});
        auto env = base_env(data);
        env["TARNWICK_MUSIC_DIR"] = (work.path() / "music").string();
        server.emplace(work.path(), std::vector<std::string>{}, env);
        const auto address = server->wait_ready();
        ASSERT_TRUE(address) << server->err();
        base = "http://" + *address;
        const std::string setup = setup_root(base, data);
        auth = root_bearer(base);
        wait_scan(testing::string_member(setup, "scan_id"));
        const std::string created =
            run_shell(curl + auth + "-H 'content-type: application/json' -d '" +
                      R"({"name":"more","path":")" + (work.path() / "more").string() +
                      R"(","visibility":"shared"}' )" + base + "/api/v2/libraries");
        wait_scan(testing::string_member(created, "scan_id"));
        account = sql("SELECT id FROM account WHERE username='root'");
        for (const char* title : {"a", "b", "c", "d", "e"}) {
            ids[title] = sql(std::string("SELECT id FROM track WHERE title='") + title + "'");
            ASSERT_EQ(ids[title].size(), 36u) << title;
        }
    }

    void wait_scan(const std::string& scan) {
        ASSERT_FALSE(scan.empty());
        std::string status;
        for (int i = 0; i < 600 && status.find("\"completed\"") == std::string::npos; ++i) {
            status = run_shell(curl + auth + base + "/api/v2/scans/" + scan);
        }
        ASSERT_NE(status.find("\"completed\""), std::string::npos) << status;
    }

    // One value from the server's database (the first column of the first row).
    std::string sql(const std::string& statement) {
        std::string out = run_shell("sqlite3 -cmd '.timeout 10000' '" +
                                    (data / "tarnwick.db").string() + "' \"" + statement + "\"");
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }

    // A listen as the play report writes it: the log row and its count.
    void listen(const std::string& title, std::int64_t at) {
        sql("INSERT INTO play_event (user_id, track_id, submission, played_at) VALUES ('" +
            account + "', '" + ids[title] + "', 1, " + std::to_string(at) +
            "); INSERT INTO play_summary (user_id, track_id, play_count, last_played_at) VALUES "
            "('" +
            account + "', '" + ids[title] + "', 1, " + std::to_string(at) +
            ") ON CONFLICT (user_id, track_id) DO UPDATE SET play_count = play_count + 1, "
            "last_played_at = MAX(last_played_at, excluded.last_played_at)");
    }

    struct Answer {
        int status = 0;
        std::string body;
    };
    Answer get(const std::string& path, bool with_token = true) {
        const std::string out =
            run_shell(curl + (with_token ? auth : std::string{}) +
                      "-w '\\n%{http_code} %{content_type}' '" + base + path + "'");
        const auto cut = out.rfind('\n');
        return {std::stoi(out.substr(cut + 1, 3)), out.substr(0, cut) + "\n" + out.substr(cut + 5)};
    }
    json::value get_json(const std::string& path) {
        const std::string out = run_shell(curl + auth + "'" + base + path + "'");
        return json::parse(out);
    }

    // Validates an answer against a component of the served OpenAPI document. The answers are
    // judged together once the test is over (TearDown): one run of the checker, which loads the
    // whole document, instead of one an answer.
    void validate(const std::string& body, const std::string& component) {
        const auto doc = work.path() / "openapi.json";
        if (!std::filesystem::exists(doc)) {
            run_shell(curl + "-o '" + doc.string() + "' " + base + "/openapi.json");
        }
        const auto answer = work.path() / ("answer-" + std::to_string(answers.size()) + ".json");
        std::ofstream(answer, std::ios::binary) << body;
        answers.push_back(component + "\t" + answer.string());
    }

    void TearDown() override {
        if (answers.empty()) {
            return;
        }
        const auto list = work.path() / "answers.tsv";
        {
            std::ofstream out(list, std::ios::binary);
            for (const auto& line : answers) {
                out << line << '\n';
            }
        }
        const auto checker = std::filesystem::path(TARNWICK_TEST_FIXTURES).parent_path() / "tools" /
                             "openapi_check.py";
        EXPECT_EQ(run_shell("/usr/bin/python3 '" + checker.string() + "' components '" +
                            (work.path() / "openapi.json").string() + "' '" + list.string() +
                            "' 2>&1"),
                  "valid\n");
    }

    ScratchDir work;
    std::vector<std::string> answers; // "<component>\t<answer file>", judged in TearDown
    std::filesystem::path data;
    std::optional<ServerProcess> server;
    std::string base;
    std::string auth;
    std::string account;
    std::map<std::string, std::string> ids;
    const std::string curl = "curl -s --max-time 60 ";
};

TEST_F(Discovery, MixesFollowListensStarsAndTheSeed) {
    const std::int64_t now = now_ms();
    listen("a", now - kDay);
    listen("a", now - 2 * kDay);
    sql("INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) VALUES ('" + account +
        "', 'track', '" + ids["b"] + "', " + std::to_string(now - 31 * kDay) + ")");

    const auto listed = get_json("/api/v2/mixes").as_array();
    std::vector<std::string> mix_ids;
    for (const auto& m : listed) {
        mix_ids.emplace_back(m.at("id").as_string());
        EXPECT_GT(m.at("track_count").as_int64(), 0);
    }
    ASSERT_GE(mix_ids.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(mix_ids.begin(), mix_ids.begin() + 4),
              (std::vector<std::string>{"most-played", "forgotten-favourites", "recently-added",
                                        "never-played"}));
    EXPECT_NE(std::find(mix_ids.begin(), mix_ids.end(), "genre:hip hop"), mix_ids.end());
    for (const auto& summary : listed) {
        validate(json::serialize(summary), "MixSummary");
    }

    EXPECT_EQ(get("/api/v2/mixes?utc_offset_minutes=841").status, 422);
    EXPECT_EQ(get("/api/v2/mixes?limit=0").status, 422);
    const auto refused = get("/api/v2/mixes?limit=abc", false);
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("text/plain"), std::string::npos) << refused.body;
    const std::string foreign = "00000000-0000-4000-8000-000000000001";
    EXPECT_EQ(get_json("/api/v2/mixes?library_id=" + foreign), json::array());

    // The never-played order, against b3sum: the day's seed, then each id's keyed hash.
    const auto first = get("/api/v2/mixes/never-played?limit=100");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(get("/api/v2/mixes/never-played?limit=100").body, first.body);
    const auto mix = get_json("/api/v2/mixes/never-played?limit=100");
    validate(json::serialize(mix), "Mix");
    std::string served;
    for (const auto& song : mix.at("songs").as_array()) {
        served += std::string(song.at("id").as_string()) + "\n";
    }
    const auto key_file = work.path() / "seed";
    const std::string oracle =
        "import sys, struct, subprocess, uuid, tempfile\n"
        "account, now, key_file, ids = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]\n"
        "day = now // 86400000\n"
        "data = b'tarnwick-mix\\0' + uuid.UUID(account).bytes + b'never-played\\0' + "
        "struct.pack('<q', day)\n"
        "seed = subprocess.run(['b3sum', '--raw'], input=data, capture_output=True, "
        "check=True).stdout\n"
        "def keyed(i):\n"
        "    open(key_file, 'wb').write(uuid.UUID(i).bytes)\n"
        "    return subprocess.run(['b3sum', '--raw', '--keyed', key_file], input=seed, "
        "capture_output=True, check=True).stdout\n"
        "print(''.join(i + '\\n' for i in sorted(ids, key=keyed)), end='')\n";
    EXPECT_EQ(run_shell("/usr/bin/python3 -c \"" + oracle + "\" " + account + " " +
                        std::to_string(now_ms()) + " '" + key_file.string() + "' " + ids["b"] +
                        " " + ids["c"] + " " + ids["d"] + " " + ids["e"]),
              served);

    EXPECT_EQ(get("/api/v2/mixes/Most-Played").status, 404);
    const auto decade = get_json("/api/v2/mixes/decade:+1990");
    EXPECT_EQ(decade.at("id"), "decade:1990");
    EXPECT_EQ(decade.at("track_count"), 3);
    const auto genre = get_json("/api/v2/mixes/genre:hip%20hop");
    EXPECT_EQ(genre.at("genre"), "Hip Hop");
    EXPECT_EQ(genre.at("track_count"), 3);
}

TEST_F(Discovery, SimilarSongsDrawVisibleSongs) {
    const std::string artist = sql("SELECT id FROM artist WHERE name='Alpha'");
    const auto drawn = get_json("/api/v2/similar-songs/" + artist + "?limit=10").as_array();
    ASSERT_FALSE(drawn.empty());
    EXPECT_LE(drawn.size(), 10u);
    std::set<std::string> distinct;
    for (const auto& song : drawn) {
        distinct.emplace(song.at("id").as_string());
    }
    EXPECT_EQ(distinct.size(), drawn.size());
    EXPECT_TRUE(distinct.count(ids["a"]));
    validate(json::serialize(drawn[0]), "SongItem");
    const std::string unknown = "00000000-0000-4000-8000-0000000000aa";
    EXPECT_EQ(get("/api/v2/similar-songs/" + unknown + "?limit=501").status, 422);
    EXPECT_EQ(get("/api/v2/similar-songs/" + unknown).status, 404);
}

TEST_F(Discovery, StatisticsUseTheListenersDay) {
    const std::int64_t now = now_ms();
    const std::int64_t today = now - now % kDay;
    // A listen half an hour from midnight UTC, and a listener an hour away on the side that puts
    // it on the other date. In the morning (UTC) that is 23:30 yesterday seen from UTC+1 (today
    // there); later in the day it is 00:30 today seen from UTC-1 (yesterday there). Either way
    // "now" is on the same date for both, so the test does not depend on the hour it runs at.
    const bool morning = now % kDay < kDay / 2;
    const std::int64_t heard = morning ? today - kDay / 48 : today + kDay / 48;
    const char* const offset = morning ? "60" : "-60";
    listen("a", heard);
    listen("b", now - 45 * kDay);

    const auto stats = get_json("/api/v2/stats");
    EXPECT_EQ(stats.at("period"), "30d");
    EXPECT_EQ(stats.at("bucket"), "day");
    EXPECT_EQ(stats.at("timeline").as_array().size(), 30u);
    validate(json::serialize(stats), "ListeningStats");

    // The listener's offset moves the listen across midnight: into the last bucket from
    // yesterday's, or out of it into yesterday's.
    const auto shifted =
        get_json(std::string("/api/v2/stats?period=7d&utc_offset_minutes=") + offset);
    const auto& shifted_days = shifted.at("timeline").as_array();
    const auto utc = get_json("/api/v2/stats?period=7d");
    const auto& utc_days = utc.at("timeline").as_array();
    const std::size_t last = utc_days.size() - 1;
    EXPECT_EQ(shifted_days.at(morning ? last : last - 1).at("plays"), 1);
    EXPECT_EQ(utc_days.at(morning ? last - 1 : last).at("plays"), 1);

    const auto all = get_json("/api/v2/stats?period=all").at("timeline").as_array();
    std::set<std::string> months;
    for (const std::int64_t at : {heard, now - 45 * kDay}) {
        months.insert(run_shell("/usr/bin/python3 -c \"import datetime; print(datetime.datetime."
                                "fromtimestamp(" +
                                std::to_string(at / 1000) +
                                ", datetime.timezone.utc).strftime('%Y-%m'), end='')\""));
    }
    ASSERT_EQ(all.size(), months.size());
    EXPECT_EQ(all.at(0).at("label").as_string(), *months.begin());

    for (const char* period : {"7d", "30d", "365d"}) {
        const auto answer =
            get_json(std::string("/api/v2/stats?utc_offset_minutes=-300&period=") + period);
        const std::string expected = run_shell(
            "/usr/bin/python3 -c \"import datetime as d, sys\n"
            "tz = d.timezone(d.timedelta(minutes=-300))\n"
            "t = d.datetime.now(tz).date()\n"
            "p = sys.argv[1]\n"
            "first = t - d.timedelta(days=6) if p == '7d' else t - d.timedelta(days=29) if p == "
            "'30d' else d.date(t.year - (1 if t.month <= 11 else 0), (t.month - 12) % 12 + 1, 1)\n"
            "print(int(d.datetime(first.year, first.month, first.day, tzinfo=tz).timestamp() * "
            "1000), end='')\" " +
            std::string(period));
        EXPECT_EQ(std::to_string(answer.at("from").as_int64()), expected) << period;
    }
    EXPECT_EQ(get("/api/v2/stats?period=7D").status, 422);
}

} // namespace
} // namespace tarnwick::e2e
