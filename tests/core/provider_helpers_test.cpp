#include "core/provider_helpers.hpp"

#include "support.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;

namespace {

// Answers one HTTP request on 127.0.0.1 with a canned response, then closes.
class OneShotServer {
public:
    explicit OneShotServer(std::string response) : response_(std::move(response)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotServer() {
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    void serve() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(got));
        }
        std::size_t sent = 0;
        while (sent < response_.size()) {
            const ssize_t wrote =
                ::send(client, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) {
                break; // the client hung up, as it should for oversized bodies
            }
            sent += static_cast<std::size_t>(wrote);
        }
        ::close(client);
    }

    std::string response_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

core::metadata::BodyResult fetch(const std::string& url) {
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 20L);
    auto result = core::metadata::read_body_capped(handle, core::metadata::provider_body_cap);
    curl_easy_cleanup(handle);
    return result;
}

std::string chunked(std::size_t chunk, int count) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk);
    for (int i = 0; i < count; ++i) {
        out += size + std::string(chunk, 'x') + "\r\n";
    }
    return out + "0\r\n\r\n";
}

} // namespace

TEST(ReadBodyCapped, AnnouncedLengthAboveCapFailsBeforeReading) {
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\n\r\n" +
                         std::string(1000, 'x'));
    const auto result = fetch(server.url());
    ASSERT_TRUE(std::holds_alternative<core::metadata::BodyTooLarge>(result));
    EXPECT_EQ(std::get<core::metadata::BodyTooLarge>(result).cap,
              core::metadata::provider_body_cap);
}

TEST(ReadBodyCapped, BodyOfExactlyTheCapIsReturned) {
    const std::string body(core::metadata::provider_body_cap, 'b');
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body);
    const auto result = fetch(server.url());
    ASSERT_TRUE(std::holds_alternative<core::metadata::BodyRead>(result));
    EXPECT_EQ(std::get<core::metadata::BodyRead>(result).status, 200);
    EXPECT_EQ(std::get<core::metadata::BodyRead>(result).body.size(), body.size());
}

TEST(ReadBodyCapped, ChunkedBodyFailsOnceItPassesTheCap) {
    OneShotServer small(chunked(1000, 3));
    const auto ok = fetch(small.url());
    ASSERT_TRUE(std::holds_alternative<core::metadata::BodyRead>(ok));
    EXPECT_EQ(std::get<core::metadata::BodyRead>(ok).body, std::string(3000, 'x'));

    OneShotServer big(chunked(65536, 33)); // 2,162,688 bytes
    EXPECT_TRUE(std::holds_alternative<core::metadata::BodyTooLarge>(fetch(big.url())));
}

TEST(ReadBodyCapped, TransportErrorIsReported) {
    std::string url;
    {
        OneShotServer closed("HTTP/1.1 204 No Content\r\n\r\n");
        url = closed.url();
        fetch(url);
    }
    EXPECT_TRUE(std::holds_alternative<core::metadata::TransportError>(fetch(url)));
}

TEST(ProviderHelpers, DeezerPictureSkipsPlaceholders) {
    core::deezer::DeezerArtist artist;
    artist.picture_xl = "https://e-cdns-images.dzcdn.net/images/artist//1000x1000.jpg";
    artist.picture_big = "https://e-cdns-images.dzcdn.net/images/artist/abc/500x500.jpg";
    EXPECT_EQ(core::deezer::artist_picture(artist), artist.picture_big);
    artist.picture_big = "https://x/images/artist/d41d8cd98f00b204e9800998ecf8427e/500x500.jpg";
    EXPECT_EQ(core::deezer::artist_picture(artist), std::nullopt);
}

TEST(ProviderHelpers, TheAudioDbFanartAndBiography) {
    core::theaudiodb::TheAudioDbArtist artist;
    artist.strArtistFanart = "";
    artist.strArtistFanart2 = " x/a.jpg ";
    EXPECT_EQ(core::theaudiodb::artist_image(artist), std::vector<std::string>{"x/a.jpg"});
    artist.strBiographyDE = "  ";
    artist.strBiography = " Text ";
    artist.strBiographyJP = "Nihongo";
    EXPECT_EQ(core::theaudiodb::biography_for_language(artist, "de"), "Text");
    EXPECT_EQ(core::theaudiodb::biography_for_language(artist, "en"), "Text");
    EXPECT_EQ(core::theaudiodb::biography_for_language(artist, "DE"), "Text");
    EXPECT_EQ(core::theaudiodb::biography_for_language(artist, "ja"), "Nihongo");
    artist.strBiography.reset();
    EXPECT_EQ(core::theaudiodb::biography_for_language(artist, "fr"), std::nullopt);
}

TEST(ProviderHelpers, TidyAndSummary) {
    EXPECT_EQ(core::metadata::tidy_biography("  a\r\nb\r\n  "), "a\nb");
    EXPECT_EQ(core::metadata::tidy_biography("a\rb"), "a\rb");
    EXPECT_EQ(core::metadata::biography_summary("First part.\n\nSecond part."), "First part.");
    std::string words;
    for (int i = 0; i < 300; ++i) {
        words += i ? " w" : "w";
    }
    std::string expected;
    for (int i = 0; i < 140; ++i) {
        expected += i ? " w" : "w";
    }
    EXPECT_EQ(core::metadata::biography_summary(words), expected + "\u2026");
    EXPECT_EQ(core::metadata::biography_summary(std::string(300, 'a') + " b"), "\u2026");
    // Multi-byte characters count once each.
    const std::string short_text(200, 'a');
    EXPECT_EQ(core::metadata::biography_summary("  " + short_text + " \u00e9  "),
              short_text + " \u00e9");
}

TEST(ProviderHelpers, LastFmStripTagsAndBestImage) {
    EXPECT_EQ(core::lastfm::strip_tags("Great band. <a href='x'>Read more on Last.fm</a>"),
              "Great band.");
    EXPECT_EQ(core::lastfm::strip_tags("<b>bold</b>   text"), "bold text");
    EXPECT_EQ(core::lastfm::strip_tags("Tom &amp; Jerry"), "Tom &amp; Jerry");
    // An anchor spanning lines loses only its tags.
    EXPECT_EQ(core::lastfm::strip_tags("x <a href='y'>more\nlines</a>"), "x more lines");
    using Image = core::lastfm::LastFmImage;
    EXPECT_EQ(core::lastfm::best_image(
                  {Image{"s", "small"}, Image{"l", "large"}, Image{"xl", "extralarge"}}),
              "xl");
    EXPECT_EQ(core::lastfm::best_image({Image{"", "mega"}, Image{"l", "large"}}), "l");
    EXPECT_EQ(core::lastfm::best_image({Image{"m", "medium"}}), std::nullopt);
}
