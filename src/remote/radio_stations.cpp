#include "remote/radio_stations.hpp"

#include <limits>

#include "config/config_urls.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick::radio {

std::string validate_http_url(std::string_view text) {
    const std::string_view trimmed = text::trim(text);
    // Counted before any parse, so an over-long text costs no parsing.
    if (trimmed.empty() || text::char_count(trimmed) > max_address_chars) {
        throw ServiceError::invalid();
    }
    try {
        const url::Url parsed = url::parse(trimmed);
        if (parsed.scheme != "http" && parsed.scheme != "https") {
            throw ServiceError::invalid();
        }
    } catch (const url::UrlError&) {
        throw ServiceError::invalid();
    }
    return std::string(trimmed);
}

std::optional<std::string> validate_optional_url(const std::optional<std::string>& text) {
    if (!text || text::trim(*text).empty()) {
        return std::nullopt;
    }
    return validate_http_url(*text);
}

bool allow_artwork_fetch(services::ArtworkFetchBudget& budget, const util::Uuid& account,
                         std::int64_t now_ms) {
    auto& shard = budget.shard_of(account);
    std::lock_guard guard(shard.lock);
    auto [at, inserted] =
        shard.windows.try_emplace(account, services::ArtworkFetchWindow{now_ms, 0});
    auto& window = at->second;
    if (!inserted) {
        std::int64_t elapsed = 0;
        if (__builtin_sub_overflow(now_ms, window.window_start, &elapsed)) {
            elapsed = now_ms < window.window_start ? std::numeric_limits<std::int64_t>::min()
                                                   : std::numeric_limits<std::int64_t>::max();
        }
        if (elapsed >= window_ms) {
            window = services::ArtworkFetchWindow{now_ms, 0};
        }
    }
    if (window.count >= fetches_per_window) {
        return false;
    }
    ++window.count;
    return true;
}

} // namespace tarnwick::radio
