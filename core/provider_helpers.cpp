#include "core/provider_helpers.hpp"

#include "core/names.hpp"

#include <curl/curl.h>
#include <re2/re2.h>

namespace tarnwick {
namespace core::metadata {
namespace {

struct Transfer {
    CURL* handle;
    std::uint64_t cap;
    std::string body;
    bool too_large = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line != "\r\n" && line != "\n") {
        return length;
    }
    // End of one response's headers: interim and redirect responses carry no body of ours.
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || (status >= 300 && status < 400)) {
        return length;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced >= 0 && static_cast<std::uint64_t>(announced) > transfer.cap) {
        transfer.too_large = true;
        return 0; // aborts the transfer before any body is read
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    if (transfer.body.size() + length > transfer.cap) {
        transfer.too_large = true;
        return 0;
    }
    transfer.body.append(data, length);
    return length;
}

} // namespace

BodyResult read_body_capped(CURL* handle, std::uint64_t cap) {
    Transfer transfer{handle, cap, {}, false};
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    const CURLcode result = curl_easy_perform(handle);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, nullptr);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
    if (transfer.too_large) {
        return BodyTooLarge{cap};
    }
    if (result != CURLE_OK) {
        return TransportError{static_cast<int>(result), curl_easy_strerror(result)};
    }
    BodyRead read;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &read.status);
    read.body = std::move(transfer.body);
    return read;
}

std::string tidy_biography(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out.push_back(text[i]);
    }
    return std::string(unicode::trim(out));
}

std::string biography_summary(std::string_view text) {
    const std::size_t blank = text.find("\n\n");
    const std::string collapsed =
        unicode::collapse_white_space(unicode::trim(text.substr(0, blank)));
    constexpr std::size_t limit = 280;
    if (unicode::char_count(collapsed) <= limit) {
        return collapsed;
    }
    std::string summary;
    // Characters taken so far, spaces included; the space about to be added is not counted.
    std::size_t taken = 0;
    std::size_t start = 0;
    while (start < collapsed.size()) {
        const std::size_t end = std::min(collapsed.find(' ', start), collapsed.size());
        const std::string_view word = std::string_view(collapsed).substr(start, end - start);
        const std::size_t chars = unicode::char_count(word);
        if (taken + chars >= limit) {
            break;
        }
        if (!summary.empty()) {
            summary.push_back(' ');
            ++taken;
        }
        summary.append(word);
        taken += chars;
        start = end + 1;
    }
    summary += "\u2026";
    return summary;
}

} // namespace core::metadata

namespace core::deezer {

bool picture_usable(std::string_view url) {
    // Deezer's placeholders for an artist without a picture: an empty picture hash, and the MD5
    // of the empty string.
    return url.find("/artist//") == std::string_view::npos &&
           url.find("/artist/d41d8cd98f00b204e9800998ecf8427e/") == std::string_view::npos;
}

std::optional<std::string> artist_picture(const DeezerArtist& artist) {
    for (const auto* field :
         {&artist.picture_xl, &artist.picture_big, &artist.picture_medium, &artist.picture_small}) {
        if (!*field) {
            continue;
        }
        const std::string& url = **field;
        if (!picture_usable(url)) {
            continue;
        }
        return url;
    }
    return std::nullopt;
}

} // namespace core::deezer

namespace core::theaudiodb {
namespace {

std::optional<std::string> trimmed_field(const std::optional<std::string>& field) {
    return field ? unicode::trimmed_non_empty(*field) : std::nullopt;
}

} // namespace

std::vector<std::string> artist_image(const TheAudioDbArtist& artist) {
    std::vector<std::string> urls;
    for (const auto* field : {&artist.strArtistFanart, &artist.strArtistFanart2,
                              &artist.strArtistFanart3, &artist.strArtistFanart4}) {
        if (auto url = trimmed_field(*field)) {
            urls.push_back(std::move(*url));
        }
    }
    return urls;
}

std::optional<std::string> biography_for_language(const TheAudioDbArtist& artist,
                                                  std::string_view language) {
    const std::optional<std::string>* field = &artist.strBiography;
    if (language == "fr") {
        field = &artist.strBiographyFR;
    } else if (language == "de") {
        field = &artist.strBiographyDE;
    } else if (language == "es") {
        field = &artist.strBiographyES;
    } else if (language == "it") {
        field = &artist.strBiographyIT;
    } else if (language == "pt") {
        field = &artist.strBiographyPT;
    } else if (language == "nl") {
        field = &artist.strBiographyNL;
    } else if (language == "ru") {
        field = &artist.strBiographyRU;
    } else if (language == "ja") {
        field = &artist.strBiographyJP;
    } else if (language == "zh") {
        field = &artist.strBiographyCN;
    }
    if (auto chosen = trimmed_field(*field)) {
        return chosen;
    }
    return trimmed_field(artist.strBiography);
}

} // namespace core::theaudiodb

namespace core::lastfm {

std::string strip_tags(std::string_view text) {
    // Compiled once on first use (thread-safe static initialisation) and shared read-only.
    static const RE2 anchors(R"(<a\b[^>]*>.*?</a>)");
    static const RE2 tags(R"(<[^>]+>)");
    std::string work(text);
    RE2::GlobalReplace(&work, anchors, "");
    RE2::GlobalReplace(&work, tags, "");
    return unicode::collapse_white_space(work);
}

std::optional<std::string> best_image(const std::vector<LastFmImage>& images) {
    for (std::string_view size : {"mega", "extralarge", "large"}) {
        for (const auto& image : images) {
            if (image.size == size && !image.url.empty()) {
                return image.url;
            }
        }
    }
    return std::nullopt;
}

} // namespace core::lastfm
} // namespace tarnwick
