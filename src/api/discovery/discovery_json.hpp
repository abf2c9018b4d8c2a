#pragma once

// The bodies of the discovery endpoints: a mix's summary, a mix with its songs, and the
// listening statistics with the member writers of their parts.

#include <string>
#include <string_view>
#include <vector>

#include "services/discovery/mixes.hpp"
#include "services/statistics/statistics.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::discovery {

void to_json(std::string& out, const storage::mixes::MixSummary& summary);
// The summary's members written flat, then `songs`.
void to_json(std::string& out, const services::discovery::Mix& mix);

void to_json(std::string& out, const services::statistics::ListeningStats& stats);

// The member writers of the statistics body, in the body's order.
void field_totals(json::Object& object, const services::statistics::StatsTotals& totals);
void field_top_tracks(json::Object& object,
                      const std::vector<services::statistics::TopTrack>& tracks);
void field_top_albums(json::Object& object,
                      const std::vector<services::statistics::TopAlbum>& albums);
void field_top_artists(json::Object& object,
                       const std::vector<services::statistics::TopArtist>& artists);
void field_top_genres(json::Object& object,
                      const std::vector<services::statistics::TopGenre>& genres);
void field_timeline(json::Object& object,
                    const std::vector<services::statistics::StatsBucket>& timeline);
// `first_play` or `last_play`: the moment, or null when there is none.
void field_play_moment(json::Object& object, std::string_view name,
                       const std::optional<services::statistics::PlayMoment>& moment);

} // namespace tarnwick::api::discovery
