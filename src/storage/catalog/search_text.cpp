#include "storage/catalog/search_text.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "util/text.hpp"

namespace tarnwick::storage::catalog {

std::vector<std::reference_wrapper<const TrackCredit>>
credits_with_role(const std::vector<TrackCredit>& credits, CreditRole role) {
    std::vector<std::reference_wrapper<const TrackCredit>> out;
    for (const auto& credit : credits) {
        if (credit.role == role) {
            out.emplace_back(credit);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const TrackCredit& a, const TrackCredit& b) {
        return a.position < b.position;
    });
    return out;
}

std::vector<std::string> credit_names(const std::vector<TrackCredit>& credits, CreditRole role) {
    std::vector<std::string> out;
    for (const TrackCredit& credit : credits_with_role(credits, role)) {
        out.push_back(credit.name);
    }
    return out;
}

std::vector<TrackCredit> inherit_sort_names(std::vector<TrackCredit> credits) {
    struct Source {
        std::string name;
        std::optional<std::string> sort_name;
    };
    std::vector<Source> album_artists;
    for (const TrackCredit& credit : credits_with_role(credits, CreditRole::AlbumArtist)) {
        album_artists.push_back({credit.name, credit.sort_name});
    }
    for (auto& credit : credits) {
        if (credit.role != CreditRole::Artist || credit.sort_name) {
            continue;
        }
        const auto match = std::find_if(album_artists.begin(), album_artists.end(),
                                        [&](const Source& s) { return s.name == credit.name; });
        if (match != album_artists.end() && match->sort_name) {
            credit.sort_name = match->sort_name;
        }
    }
    return credits;
}

namespace {

constexpr std::size_t max_chars = 256;
constexpr std::size_t max_words = 16;

// True when the word holds a character the full-text tokenizer keeps (a letter, a number or a
// private-use character).
bool has_token_char(std::string_view word) {
    const auto* s = reinterpret_cast<const uint8_t*>(word.data());
    const auto length = static_cast<int32_t>(word.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            continue;
        }
        const int32_t mask = U_GET_GC_MASK(c);
        if ((mask & (U_GC_L_MASK | U_GC_N_MASK | U_GC_CO_MASK)) != 0) {
            return true;
        }
    }
    return false;
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        pos = static_cast<std::size_t>(start);
        const bool space = c >= 0 && util::is_white_space(static_cast<char32_t>(c));
        if (space) {
            if (word_start != std::string_view::npos) {
                words.push_back(text.substr(word_start, pos - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = pos;
        }
    }
    if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start));
    }
    return words;
}

} // namespace

std::optional<std::string> match_expression(std::string_view search_text) {
    const std::string_view cut = search_text.substr(0, util::prefix_bytes(search_text, max_chars));
    std::vector<std::string_view> words = split_words(cut);
    if (words.size() > max_words) {
        words.resize(max_words);
    }
    std::string out;
    bool any = false;
    for (const std::string_view word : words) {
        if (!has_token_char(word)) {
            continue;
        }
        if (any) {
            out += " AND ";
        }
        any = true;
        out += '"';
        for (const char c : word) {
            if (c == '"') {
                out += '"';
            }
            out += c;
        }
        out += '"';
    }
    if (!any) {
        return std::nullopt;
    }
    out += '*';
    return out;
}

} // namespace tarnwick::storage::catalog
