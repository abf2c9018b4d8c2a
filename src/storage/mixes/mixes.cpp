#include "storage/mixes/mixes.hpp"

#include <algorithm>

namespace tarnwick::storage::mixes {

std::string mix_id(const MixKind& kind) {
    switch (kind.type) {
    case MixKind::Type::MostPlayed:
        return "most-played";
    case MixKind::Type::NeverPlayed:
        return "never-played";
    case MixKind::Type::ForgottenFavourites:
        return "forgotten-favourites";
    case MixKind::Type::RecentlyAdded:
        return "recently-added";
    case MixKind::Type::Genre:
        return "genre:" + kind.genre;
    case MixKind::Type::Decade:
        return "decade:" + std::to_string(kind.decade);
    }
    return {};
}

std::string_view kind_name(const MixKind& kind) noexcept {
    switch (kind.type) {
    case MixKind::Type::MostPlayed:
        return "most_played";
    case MixKind::Type::NeverPlayed:
        return "never_played";
    case MixKind::Type::ForgottenFavourites:
        return "forgotten_favourites";
    case MixKind::Type::RecentlyAdded:
        return "recently_added";
    case MixKind::Type::Genre:
        return "genre";
    case MixKind::Type::Decade:
        return "decade";
    }
    return {};
}

MixSummary mix_summaries(const MixKind& kind, std::optional<std::string> genre,
                         const std::vector<MixTrackArt>& tracks) {
    MixSummary summary;
    summary.id = mix_id(kind);
    summary.kind = std::string(kind_name(kind));
    summary.genre = std::move(genre);
    if (kind.type == MixKind::Type::Decade) {
        summary.decade = kind.decade;
    }
    summary.track_count = static_cast<std::int64_t>(tracks.size());
    for (const auto& track : tracks) {
        if (summary.artwork_hashes.size() == 4) {
            break;
        }
        if (!track.artwork_hash) {
            continue;
        }
        if (std::find(summary.artwork_hashes.begin(), summary.artwork_hashes.end(),
                      *track.artwork_hash) == summary.artwork_hashes.end()) {
            summary.artwork_hashes.push_back(*track.artwork_hash);
        }
    }
    return summary;
}

} // namespace tarnwick::storage::mixes
