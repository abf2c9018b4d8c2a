#include "api/browse_fixture.hpp"

#include <algorithm>

namespace tarnwick::browse_test {
namespace {

class BrowseSearch : public BrowseApi {
protected:
    void SetUp() override {
        owner = cat.account("owner");
        listener = cat.account("listener");
        first = cat.library("First", owner);
        second = cat.library("Second", owner);
        cat.member(first, listener);
        token = token_of(owner);
        listener_token = token_of(listener);

        beatles = cat.artist(first, "The Beatles");
        index_artist(first, beatles, "The Beatles", "Beatles, The");
        beatles_again = cat.artist(second, "The Beatles");
        index_artist(second, beatles_again, "The Beatles");
        accented = cat.artist(first, "Beyoncé");
        index_artist(first, accented, "Beyoncé");

        help_album = cat.album(first, "Help!", 1965, beatles);
        help = song(first, "Help!", help_album, "Help!", "The Beatles");
        // Shown as "A Ticket", found and ordered as the file's "Ticket to Ride".
        ticket = song(first, "Ticket to Ride", help_album, "Help!", "The Beatles");
        cat.exec("INSERT INTO track_override (track_id, library_id, title, updated_at) VALUES "
                 "(?, ?, 'A Ticket', 1)",
                 {ticket.to_string(), first.to_string()});
        lost_album = cat.album(first, "Lost Tapes", 1970, beatles);
        lost = song(first, "Help Me", lost_album, "Lost Tapes", "The Beatles");
        cat.set_available(lost, false);
        elsewhere_album = cat.album(second, "Abbey Road", 1969, beatles_again);
        elsewhere = song(second, "Something", elsewhere_album, "Abbey Road", "The Beatles");
    }

    Uuid song(const Uuid& library, const std::string& title, const Uuid& album,
              const std::string& album_title, const std::string& artists) {
        const Uuid id = cat.track(library, TrackSpec{.title = title, .album = album});
        index_track(library, id, title, album_title, artists);
        return id;
    }

    struct Lists {
        std::vector<std::string> artists, albums, songs;
        friend bool operator==(const Lists&, const Lists&) = default;
        friend void PrintTo(const Lists& lists, std::ostream* out) {
            *out << ::testing::PrintToString(lists.artists) << " "
                 << ::testing::PrintToString(lists.albums) << " "
                 << ::testing::PrintToString(lists.songs);
        }
    };
    Lists search(const std::string& query, const std::string& caller) {
        const auto found = get_json("/api/v2/search?" + query, caller);
        return {members(found.at("artists")), members(found.at("albums")),
                members(found.at("songs"))};
    }
    static std::vector<std::string> by_id(std::vector<Uuid> ids) {
        auto out = texts(ids);
        std::sort(out.begin(), out.end());
        return out;
    }

    Uuid owner, listener, first, second, beatles, beatles_again, accented;
    Uuid help_album, help, ticket, lost_album, lost, elsewhere_album, elsewhere;
    std::string token, listener_token;
};

TEST_F(BrowseSearch, EveryWordMustMatchAndTheLastIsAPrefix) {
    const struct {
        std::string query;
        Lists expected;
    } cases[] = {
        {"q=beat",
         {by_id({beatles, beatles_again}), texts({elsewhere_album, help_album}),
          texts({help, elsewhere, ticket})}},
        {"q=beatles%20help", {{}, texts({help_album}), texts({help, ticket})}},
        {"q=beatles%20ticket", {{}, texts({help_album}), texts({ticket})}},
        {"q=BEATLES+",
         {by_id({beatles, beatles_again}), texts({elsewhere_album, help_album}),
          texts({help, elsewhere, ticket})}},
        {"q=beat%20help", {}},
        {"q=beyonce", {texts({accented}), {}, {}}},
        {"q=beatles%2C",
         {by_id({beatles, beatles_again}), texts({elsewhere_album, help_album}),
          texts({help, elsewhere, ticket})}},
        {"q=he%22lp", {}},
        {"q=%22", {}},
        {"q=%20%09", {}},
        {"q=ride&library_id=" + second.to_string(), {}},
        {"q=beat&offset=1&artist_offset=0",
         {by_id({beatles, beatles_again}), texts({help_album}), texts({elsewhere, ticket})}},
        {"q=beat&limit=1&song_offset=2",
         {{by_id({beatles, beatles_again})[0]}, texts({elsewhere_album}), texts({ticket})}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(search(c.query, token), c.expected) << c.query;
    }
    // The shown title is the corrected one; the order above used the file's.
    const auto found = get_json("/api/v2/search?q=ticket", token);
    EXPECT_EQ(found.at("songs").at(0).at("title").as_string(), "A Ticket");
    EXPECT_EQ(search("q=beat", listener_token),
              (Lists{texts({beatles}), texts({help_album}), texts({help, ticket})}));
}

TEST_F(BrowseSearch, ABlankQueryAnswersThreeEmptyListsInOrder) {
    for (const std::string& query :
         std::vector<std::string>{"q=", "q=+++", "q=&library_id=" + second.to_string()}) {
        const auto answer = call("GET", "/api/v2/search?" + query, listener_token);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, R"({"artists":[],"albums":[],"songs":[]})");
    }
}

TEST_F(BrowseSearch, OnlyTheFirstSixteenWordsCount) {
    std::string words;
    for (int i = 0; i < 15; ++i) {
        words += "help+";
    }
    // The sixteenth word is a prefix; a seventeenth that matches nothing is dropped.
    EXPECT_EQ(search("q=" + words + "ti+zzzz", token).songs, texts({ticket}));
    EXPECT_EQ(search("q=" + words + "help+zzzz", token).songs, texts({help, ticket}));
}

} // namespace
} // namespace tarnwick::browse_test
