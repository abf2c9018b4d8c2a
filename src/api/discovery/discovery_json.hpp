#pragma once

// The bodies of the discovery endpoints: a mix's summary, a mix with its songs, and the
// listening statistics with the member writers of their parts.

#include <string>
#include <string_view>
#include <vector>

#include "services/discovery/mixes.hpp"
#include "services/discovery/statistics.hpp"
#include "json/writer.hpp"

namespace tarnwick::api_json {

void to_json(std::string& out, const mixes::MixSummary& summary);
// The summary's members written flat, then `songs`.
void to_json(std::string& out, const mixes::Mix& mix);

void to_json(std::string& out, const ListeningStats& stats);

// The member writers of the statistics body, in the body's order.
void field_totals(json_out::Object& object, const StatsTotals& totals);
void field_top_tracks(json_out::Object& object, const std::vector<TopTrack>& tracks);
void field_top_albums(json_out::Object& object, const std::vector<TopAlbum>& albums);
void field_top_artists(json_out::Object& object, const std::vector<TopArtist>& artists);
void field_top_genres(json_out::Object& object, const std::vector<TopGenre>& genres);
void field_timeline(json_out::Object& object, const std::vector<StatsBucket>& timeline);
// `first_play` or `last_play`: the moment, or null when there is none.
void field_play_moment(json_out::Object& object, std::string_view name,
                       const std::optional<PlayMoment>& moment);

} // namespace tarnwick::api_json
