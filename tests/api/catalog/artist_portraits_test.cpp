// Portrait candidates and the Deezer pick through the whole application, with a stand-in
// Deezer on this machine serving the artist search and the preview images.

#include "api/browse_fixture.hpp"

#include <atomic>
#include <future>
#include <thread>

#include "core/hashing.hpp"
#include "remote/enrichment/portrait_search.hpp"
#include "remote/enrichment/providers.hpp"
#include "remote/stub_http.hpp"
#include "util/clock.hpp"

namespace tarnwick::browse_test {
namespace {

using namespace std::chrono_literals;

// A JPEG-signed body of its own per picture number.
std::string jpeg_of(int n) {
    return std::string("\xff\xd8\xff", 3) + "picture " + std::to_string(n);
}

test::StubReply image_reply(const std::string& body) {
    return {"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
}

class ArtistPortraits : public BrowseApi {
protected:
    void SetUp() override {
        owner = cat.account("owner");
        listener = cat.account("listener");
        stranger = cat.account("stranger");
        library = cat.library("Music", owner);
        cat.member(library, listener, "listener");
        artist = cat.artist(library, "The Beatles");
        other_artist = cat.artist(library, "Razav");
        owner_token = token_of(owner);
        install_deezer(true);
        worker = std::jthread([runner = runner](std::stop_token stop) { runner->run(stop); });
    }

    void TearDown() override {
        worker.request_stop();
        worker = {};
    }

    // The application with (or without) the stand-in Deezer among the metadata providers.
    void install_deezer(bool with_deezer) {
        state.services = services::build_domain_services(*state.config);
        state.remote = std::make_shared<remote::RemoteClients>();
        state.remote->portrait_searches = runner;
        if (with_deezer) {
            config::MetadataSettings settings;
            settings.providers = {config::MetadataProvider::Deezer};
            settings.deezer_url = fake.origin();
            settings.rate_per_sec = 1000;
            remote::set_metadata_providers(*state.remote,
                                           remote::enrichment::metadata_providers_from_config(
                                               *state.db, settings, state.artwork_dir));
        }
        app = api::build(api::FrontOptions{}, api::route_context(state));
    }

    // 25 artists (the third repeated once, the fifth with placeholder pictures only, the
    // seventh without a fan count), each with its own preview.
    test::StubReply deezer(const std::string& head) {
        if (head.starts_with("GET /search/artist")) {
            searches.fetch_add(1);
            if (hold) {
                hold->wait();
            }
            if (search_status != 200) {
                return test::http_reply(search_status, R"({"error":{"code":4}})");
            }
            std::string data;
            for (int n = 1; n <= 25; ++n) {
                const bool placeholder = n == 5;
                const std::string picture =
                    placeholder ? fake.origin() + "/images/artist//500x500.jpg"
                                : fake.origin() + "/img/" + std::to_string(n) + ".jpg";
                data += (data.empty() ? "" : ",") + std::string(R"({"id":)") +
                        std::to_string(1000 + n) + R"(,"name":"Artist )" + std::to_string(n) +
                        R"(","picture_big":")" + picture + R"(")" +
                        (n == 7 ? "" : R"(,"nb_fan":)" + std::to_string(n * 10)) + "}";
                if (n == 3) {
                    data += R"(,{"id":1003,"name":"Again","picture_big":")" + picture + R"("})";
                }
            }
            return test::http_reply(200, R"({"data":[)" + data + "]}");
        }
        const auto at = head.find("/img/");
        if (at != std::string::npos) {
            const int n = std::atoi(head.c_str() + at + 5);
            if (n == missing_preview) {
                return test::http_reply(404, "{}");
            }
            return image_reply(jpeg_of(n));
        }
        return test::http_reply(404, "{}");
    }

    std::string candidates_of(const Uuid& who_artist) const {
        return "/api/v2/artists/" + who_artist.to_string() + "/image/candidates?q=";
    }

    std::string pick_target() const {
        return "/api/v2/artists/" + artist.to_string() + "/image/portrait/deezer";
    }

    std::atomic<int> searches{0};
    int search_status = 200;
    int missing_preview = 0;
    std::optional<std::shared_future<void>> hold; // the search answers once it is ready
    test::StubHttp fake{[this](const std::string& head) { return deezer(head); }};
    std::shared_ptr<remote::enrichment::SearchRunner> runner =
        std::make_shared<remote::enrichment::SearchRunner>();
    std::jthread worker;
    Uuid owner, listener, stranger, library, artist, other_artist;
    std::string owner_token;
};

TEST_F(ArtistPortraits, OffersTwentyStoredPreviewsAndAnswersTheSameTextFromTheSearch) {
    missing_preview = 9;
    const auto list = get_json(candidates_of(artist) + "%20Beatles%20", owner_token);
    ASSERT_EQ(list.as_array().size(), 20u);
    std::vector<std::string> ids;
    for (const auto& item : list.as_array()) {
        ids.push_back(boost::json::serialize(item.at("deezer_id")));
    }
    // Deezer's order, the repeated id once, no placeholder-only artist, no unreachable preview.
    const std::vector<std::string> expected = {
        "1001", "1002", "1003", "1004", "1006", "1007", "1008", "1010", "1011", "1012",
        "1013", "1014", "1015", "1016", "1017", "1018", "1019", "1020", "1021", "1022"};
    EXPECT_EQ(ids, expected);
    const auto& seventh = list.as_array()[5].as_object();
    EXPECT_FALSE(seventh.contains("fans"));
    EXPECT_EQ(list.as_array()[0].at("fans").as_int64(), 10);
    const auto first_hash = std::string(list.as_array()[0].at("artwork_hash").as_string());
    EXPECT_EQ(first_hash, core::extract::hash_bytes(jpeg_of(1)));
    EXPECT_TRUE(std::filesystem::exists(state.artwork_dir / (first_hash + ".jpg")));
    // The preview is served to the library's curators, not to its listeners.
    EXPECT_EQ(call("GET", "/api/v2/artwork/" + first_hash, owner_token).status, 200);
    EXPECT_EQ(call("GET", "/api/v2/artwork/" + first_hash, token_of(listener)).status, 404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artwork WHERE source='deezer'"), 20);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artist_image_candidate"), 20);
    EXPECT_EQ(count("SELECT MAX(position) FROM artist_image_candidate"), 19);

    const auto again = get_json(candidates_of(artist) + "BEATLES", owner_token);
    EXPECT_EQ(again, list);
    EXPECT_EQ(searches.load(), 1);
    // Another artist with the same text is a search of its own.
    get_json(candidates_of(other_artist) + "beatles", owner_token);
    EXPECT_EQ(searches.load(), 2);
}

TEST_F(ArtistPortraits, RefusesBeforeAskingDeezer) {
    const std::string long_text(201, 'a');
    const struct {
        std::string target;
        std::string token;
        int status;
    } cases[] = {
        {candidates_of(artist) + long_text, owner_token, 422},
        {candidates_of(artist) + "%20%09%20", owner_token, 422},
        {candidates_of(artist) + "x&q=y", owner_token, 400},
        {"/api/v2/artists/" + artist.to_string() + "/image/candidates", "", 400},
        {candidates_of(artist) + "x", token_of(listener), 404},
        {candidates_of(artist) + "x", token_of(stranger), 404},
        {candidates_of(Uuid::v4()) + "x", owner_token, 404},
        {candidates_of(artist) + "x", "", 401},
        {candidates_of(artist) + "x", token_of(owner, {"read"}), 403},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("GET", c.target, c.token).status, c.status) << c.target;
    }
    EXPECT_EQ(searches.load(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artist_image_search"), 0);
}

TEST_F(ArtistPortraits, ATwoHundredCharacterTextIsSearched) {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += "%C3%A9"; // é, two bytes, one character
    }
    EXPECT_EQ(call("GET", candidates_of(artist) + text, owner_token).status, 200);
    EXPECT_EQ(searches.load(), 1);
}

TEST_F(ArtistPortraits, WithoutDeezerBothRoutesAreNotFound) {
    get_json(candidates_of(artist) + "beatles", owner_token);
    const auto id = count("SELECT deezer_id FROM artist_image_candidate WHERE position=0");
    install_deezer(false);
    EXPECT_EQ(call("GET", candidates_of(artist) + "beatles", owner_token).status, 404);
    EXPECT_EQ(call("GET", candidates_of(artist) + "%20", owner_token).status, 404);
    EXPECT_EQ(call("PUT", pick_target(), owner_token, R"({"deezer_id":)" + std::to_string(id) + "}",
                   "application/json")
                  .status,
              404);
}

TEST_F(ArtistPortraits, OneSearchAtATimePerAccount) {
    std::promise<void> release;
    hold = release.get_future().share();
    struct Release {
        std::promise<void>& promise;
        ~Release() {
            try {
                promise.set_value();
            } catch (const std::future_error&) {
            }
        }
    } released{release};
    search_status = 503; // once released, the search fails
    auto first = std::async(std::launch::async, [&] {
        return call("GET", candidates_of(artist) + "slow", owner_token).status;
    });
    ASSERT_TRUE(fake.wait_requests(1, 10s));
    EXPECT_EQ(call("GET", candidates_of(other_artist) + "other", owner_token).status, 429);
    // Another account's search is not blocked: it reaches Deezer too.
    const Uuid manager = cat.account("manager");
    cat.member(library, manager, "manager");
    auto second = std::async(std::launch::async, [&, token = token_of(manager)] {
        return call("GET", candidates_of(artist) + "slow", token).status;
    });
    EXPECT_TRUE(fake.wait_requests(2, 10s));
    release.set_value();
    EXPECT_EQ(first.get(), 503);
    EXPECT_EQ(second.get(), 503);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artist_image_search"), 0);
}

TEST_F(ArtistPortraits, AFailedDeezerSearchLeavesNothing) {
    search_status = 503;
    EXPECT_EQ(call("GET", candidates_of(artist) + "beatles", owner_token).status, 503);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artist_image_search"), 0);
    // The account is not blocked afterwards.
    search_status = 200;
    EXPECT_EQ(call("GET", candidates_of(artist) + "beatles", owner_token).status, 200);
}

TEST_F(ArtistPortraits, PicksOnlyWhatALiveSearchOfThisArtistOffered) {
    const auto list = get_json(candidates_of(artist) + "beatles", owner_token);
    const auto third = list.as_array()[2];
    const std::string body =
        R"({"deezer_id":)" + boost::json::serialize(third.at("deezer_id")) + "}";

    const auto page = call("PUT", pick_target(), owner_token, body, "application/json");
    ASSERT_EQ(page.status, 200) << page.body;
    const auto detail = boost::json::parse(page.body);
    EXPECT_EQ(detail.at("artwork_hash"), third.at("artwork_hash"));
    EXPECT_EQ(detail.at("image_choice").at("portrait").at("source").as_string(), "deezer");
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event WHERE entity_type='artist'"), 1);

    const struct {
        std::string body;
        std::string token;
        std::string type;
        int status;
    } cases[] = {
        {R"({"deezer_id":999999})", owner_token, "application/json", 422},
        {body, token_of(listener), "application/json", 404},
        {body, token_of(stranger), "application/json", 404},
        {body, owner_token, "text/plain", 415},
        {"{", owner_token, "application/json", 400},
        {R"({"deezer_id":"1"})", owner_token, "application/json", 422},
        {R"({})", owner_token, "application/json", 422},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("PUT", pick_target(), c.token, c.body, c.type).status, c.status) << c.body;
    }
    // Once the search has expired, its offer is gone.
    cat.exec("UPDATE artist_image_search SET expires_at=?",
             {std::to_string(util::now_millis() - 1)});
    EXPECT_EQ(call("PUT", pick_target(), owner_token, body, "application/json").status, 422);
}

} // namespace
} // namespace tarnwick::browse_test
