// Everything a statistics answer shows that rests on the counts, ties included, as one text:
// the tests that compare an answer read through kept counts or summaries with the answer counted
// from the plays compare these.
#pragma once

#include <string>

#include "services/statistics/statistics.hpp"

namespace tarnwick::services::statistics::stats_test {

inline std::string describe(const ListeningStats& s) {
    std::string out = "totals " + std::to_string(s.totals.plays) + " " +
                      std::to_string(s.totals.listening_ms) + " " +
                      std::to_string(s.totals.tracks) + " " + std::to_string(s.totals.albums) +
                      " " + std::to_string(s.totals.artists) + "\n";
    for (const auto& t : s.top_tracks) {
        out += "track " + t.song.id.to_string() + " " + std::to_string(t.plays) + "\n";
    }
    for (const auto& a : s.top_albums) {
        out += "album " + a.album.id.to_string() + " " + std::to_string(a.plays) + "\n";
    }
    for (const auto& a : s.top_artists) {
        out += "artist " + a.id.to_string() + " " + a.name + " " + std::to_string(a.plays) + " " +
               a.artwork_hash.value_or("-") + "\n";
    }
    for (const auto& g : s.top_genres) {
        out += "genre " + g.name + " " + std::to_string(g.plays) + "\n";
    }
    for (const auto& b : s.timeline) {
        out += "bucket " + b.label + " " + std::to_string(b.plays) + " " +
               std::to_string(b.listening_ms) + "\n";
    }
    for (const auto* moment : {&s.first_play, &s.last_play}) {
        out += moment->has_value() ? "moment " + (*moment)->song.id.to_string() + " " +
                                         std::to_string((*moment)->played_at) + "\n"
                                   : "moment none\n";
    }
    return out;
}

} // namespace tarnwick::services::statistics::stats_test
