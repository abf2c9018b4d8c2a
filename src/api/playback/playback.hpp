#pragma once

#include <cstdint>
#include <string>

#include "http/message.hpp"
#include "state/app_state.hpp"
#include "json/writer.hpp"

// The playback routes: play reports and what every account is playing, the caller's history
// and saved queue, and what the server can transcode. Bodies and queries are decoded before
// the caller is authenticated.
namespace tarnwick::api::playback {

// The server's transcoding capacity as a client sizes its own concurrency by it.
struct TranscodeStatusResponse {
    bool available = false; // both FFmpeg tools answered at start-up
    std::uint64_t active = 0;
    std::uint64_t global_limit = 0;
    std::uint64_t per_user_limit = 0;

    // The transcode outputs, fixed: what `format=` takes on the stream routes besides "raw".
    static void field_formats(json::Object& object);
    void to_json(std::string& out) const;
};

http::Response create_scrobble(const state::AppState& state, http::Request& request);
http::Response list_now_playing(const state::AppState& state, http::Request& request);
http::Response list_history(const state::AppState& state, http::Request& request);
http::Response get_queue(const state::AppState& state, http::Request& request);
http::Response save_queue(const state::AppState& state, http::Request& request);
http::Response transcode_status(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::playback
