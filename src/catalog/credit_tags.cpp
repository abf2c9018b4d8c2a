#include "catalog/credit_tags.hpp"

#include "core/names.hpp"
#include "util/text.hpp"

namespace tarnwick::catalog {

using storage::catalog::CreditRole;
using storage::catalog::TrackCredit;

namespace {

void push_part(std::vector<std::string>& out, std::string_view part) {
    const std::string_view trimmed = util::trim(part);
    if (!trimmed.empty()) {
        out.emplace_back(trimmed);
    }
}

std::vector<std::string> trimmed_values(std::span<const std::string> values) {
    std::vector<std::string> out;
    for (const auto& value : values) {
        push_part(out, value);
    }
    return out;
}

} // namespace

std::vector<std::string> split_outside_parens(std::string_view text,
                                              std::span<const std::string_view> separators) {
    std::vector<std::string> out;
    std::size_t depth = 0;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (depth == 0) {
            const std::string_view rest = text.substr(i);
            bool cut = false;
            for (const auto separator : separators) {
                if (rest.starts_with(separator)) {
                    push_part(out, text.substr(start, i - start));
                    i += separator.size();
                    start = i;
                    cut = true;
                    break;
                }
            }
            if (cut) {
                continue;
            }
        }
        // Parentheses are ASCII, so stepping byte by byte never meets one inside a character.
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')' && depth > 0) {
            --depth;
        }
        ++i;
    }
    push_part(out, text.substr(start));
    return out;
}

std::vector<std::string> multi_or_split(std::span<const std::string> multi,
                                        std::span<const std::string> single,
                                        std::span<const std::string_view> separators) {
    auto names = trimmed_values(multi);
    if (!names.empty()) {
        return names;
    }
    names = trimmed_values(single);
    if (names.size() == 1) {
        return split_outside_parens(names.front(), separators);
    }
    return names;
}

std::vector<std::optional<std::string>> split_sort_names(std::size_t count,
                                                         const std::optional<std::string>& sort) {
    std::vector<std::optional<std::string>> out(count);
    if (!sort) {
        return out;
    }
    auto parts = split_outside_parens(*sort, artist_separators);
    if (parts.size() == count) {
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = std::move(parts[i]);
        }
    }
    return out;
}

void push_credits(std::vector<TrackCredit>& out, CreditRole role,
                  const std::vector<std::string>& names,
                  const std::vector<std::optional<std::string>>& sort_names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        TrackCredit credit;
        credit.role = role;
        credit.position = static_cast<std::int64_t>(i);
        credit.name = names[i];
        if (i < sort_names.size()) {
            credit.sort_name = sort_names[i];
        }
        out.push_back(std::move(credit));
    }
}

std::vector<TrackCredit> credits_from_tags(const CreditTags& tags) {
    std::vector<TrackCredit> out;

    const auto artists = multi_or_split(tags.artists, tags.artist_values, artist_separators);
    push_credits(out, CreditRole::Artist, artists,
                 split_sort_names(artists.size(), tags.artist_sort));

    auto album_artists =
        multi_or_split(tags.album_artists, tags.album_artist_values, artist_separators);
    if (album_artists.empty()) {
        album_artists = tags.compilation ? std::vector<std::string>{"Various Artists"} : artists;
    }
    push_credits(out, CreditRole::AlbumArtist, album_artists,
                 split_sort_names(album_artists.size(), tags.album_artist_sort));

    // One group per role, in the order each role first appears, values concatenated.
    std::vector<catalog::RoleCredit> groups;
    for (const auto& entry : tags.other_roles) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const catalog::RoleCredit& g) {
            return g.role == entry.role;
        });
        if (group == groups.end()) {
            groups.push_back({entry.role, {}});
            group = std::prev(groups.end());
        }
        group->names.insert(group->names.end(), entry.names.begin(), entry.names.end());
    }
    for (const auto& group : groups) {
        const auto names = multi_or_split({}, group.names, role_separators);
        push_credits(out, group.role, names, {});
    }

    auto position =
        static_cast<std::int64_t>(std::count_if(out.begin(), out.end(), [](const TrackCredit& c) {
            return c.role == CreditRole::Performer;
        }));
    for (const auto& performer : tags.performers) {
        const std::string instrument = core::tags::title_case(performer.instrument);
        for (auto& name : split_outside_parens(performer.names, role_separators)) {
            TrackCredit credit;
            credit.role = CreditRole::Performer;
            credit.sub_role = instrument;
            credit.position = position++;
            credit.name = std::move(name);
            out.push_back(std::move(credit));
        }
    }
    return out;
}

std::pair<std::string, std::string> split_performer(std::string_view text) {
    const std::string_view trimmed = util::trim(text);
    const std::size_t open = trimmed.find('(');
    if (open == std::string_view::npos) {
        return {std::string(), std::string(trimmed)};
    }
    std::size_t depth = 0;
    std::size_t close = std::string_view::npos;
    for (std::size_t i = open; i < trimmed.size(); ++i) {
        if (trimmed[i] == '(') {
            ++depth;
        } else if (trimmed[i] == ')' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close == std::string_view::npos) {
        return {std::string(), std::string(trimmed)};
    }
    std::string instrument =
        core::tags::title_case(util::trim(trimmed.substr(open + 1, close - open - 1)));
    const std::string_view before = util::trim(trimmed.substr(0, open));
    const std::string_view after = util::trim(trimmed.substr(close + 1));
    std::string name(before);
    if (!before.empty() && !after.empty()) {
        name += ' ';
    }
    name += after;
    return {std::move(instrument), std::move(name)};
}

CreditTags credit_tags(const ExtractedTrack& track) {
    CreditTags out;
    if (track.artist) {
        out.artist_values.push_back(*track.artist);
    }
    out.artists = track.artists;
    if (track.album_artist) {
        out.album_artist_values.push_back(*track.album_artist);
    } else if (track.first_artist && track.album_artists.empty() && !track.is_compilation) {
        // Without album artists, they repeat the artists; of several artist items, only the
        // first, as when one item was all that was read.
        out.album_artist_values.push_back(*track.first_artist);
    }
    out.album_artists = track.album_artists;
    out.other_roles = track.role_credits;
    out.performers = track.performers;
    out.artist_sort = track.artist_sort;
    out.album_artist_sort = track.album_artist_sort;
    out.compilation = track.is_compilation;
    return out;
}

std::vector<storage::catalog::TrackCredit> raw_credits(const ExtractedTrack& track) {
    return credits_from_tags(credit_tags(track));
}

std::optional<std::string> joined_names(const std::vector<std::string>& names) {
    if (names.empty()) {
        return std::nullopt;
    }
    std::string out = names.front();
    for (std::size_t i = 1; i < names.size(); ++i) {
        out += "; ";
        out += names[i];
    }
    return out;
}

} // namespace tarnwick::catalog
