// The readers of scrobbling destinations' replies: Last.fm's token, session and scrobble answers,
// Maloja's refusal, and the outbox's frozen artist lists.
#include "remote/scrobbling/lastfm.hpp"
#include "remote/scrobbling/maloja.hpp"
#include "json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tarnwick::remote::scrobbling::read_token_reply(text);
    (void)tarnwick::remote::scrobbling::read_session_reply(text);
    (void)tarnwick::remote::scrobbling::read_scrobble_reply(text);
    (void)tarnwick::remote::scrobbling::reply_refuses(text);
    (void)tarnwick::json::read_string_array(text);
    return 0;
}
