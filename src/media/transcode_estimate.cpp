#include "media/transcode_estimate.hpp"

#include <algorithm>
#include <array>

namespace tarnwick::media {

// What FFmpeg 5.1 (Debian 12) makes of a 180 s stereo 44.1 kHz source (a sine, and pink noise
// over a sine), by bytes beyond duration x rate / 8:
// - MP3 (libmp3lame, constant rate): 541..619 bytes at 128 kbit/s, 789..907 at 192, whatever the
//   duration: the ID3 tag, the Xing frame and the last frame's fill. Allowance: 10 bytes per
//   kbit/s (1280 at 128, 1920 at 192; two and a half frames at 44.1 kHz, nearly two at 32 kHz).
// - Opus in Ogg at a constant rate: about 235 bytes of headers, then per second 77..79 bytes at
//   32 and 64 kbit/s, 130 at 128, 182 at 256: a page of 27 bytes a second and one lacing byte
//   per 255 bytes of each of the 50 packets. Allowance: 1024 bytes, framing 40 + 50 x (packet /
//   255 + 1) bytes a second. (At Opus's variable rate the same sources came out 22 % above and
//   24 % below the target: no estimate holds for it, hence the constant rate.)
// - AAC in ADTS (FFmpeg's encoder): 3.5 KB over at 10 s, 55..62 KB over at 180 s: 7 bytes of
//   ADTS head per frame of 1024 samples (301 bytes a second at 44.1 kHz, 328 at 48) and up to
//   0.2 % above the target rate on noise. Allowance: 1024 bytes, framing 400 bytes plus one per
//   2 kbit/s a second.
// - The rates the encoders really use (FFmpeg 5.1, a 180 s source): LAME encodes at the MPEG-1
//   rate nearest the ask (150 became 160, 88 became 80, anything under 32 became 32, over 320
//   became 320), so an estimate from the ask was 6 % short at 150 and cut the last 11 s. Opus at
//   a constant rate keeps any rate exactly (6..256 kbit/s a channel; 300 on a mono source is
//   refused). AAC keeps the ask within 1 % from 32 to 320 on dense material (16 and 20 came out
//   at 23 kbit/s, 512 at 385) and only falls below it on light material; at 96 kHz its frames
//   come twice as often and their heads overrun the framing allowance, hence 44.1/48 kHz out.
// The duration is laid out with a slack (`duration_slack_ms`) on top: the answer is padded
// (`padding_lead`) to the estimate and never cut short of the encoded audio.

std::uint32_t encoder_bitrate(json::TranscodeFormat format, std::uint32_t ceiling_kbps) noexcept {
    switch (format) {
    case json::TranscodeFormat::Mp3: {
        static constexpr std::array<std::uint32_t, 14> rates{32,  40,  48,  56,  64,  80,  96,
                                                             112, 128, 160, 192, 224, 256, 320};
        std::uint32_t chosen = rates.front();
        for (const std::uint32_t rate : rates) {
            if (rate <= ceiling_kbps) {
                chosen = rate;
            }
        }
        return chosen;
    }
    case json::TranscodeFormat::Opus:
        return std::clamp<std::uint32_t>(ceiling_kbps, 32, 256);
    case json::TranscodeFormat::Aac:
        // FFmpeg's own AAC encoder holds the asked rate only up to about 192 kb/s: above it, on
        // sparse material, it stays well below (224 for 300 was measured), and a length estimated
        // from the asked rate would be a quarter padding, shown as a longer track and seeking late.
        return std::clamp<std::uint32_t>(ceiling_kbps, 32, 192);
    case json::TranscodeFormat::Raw:
        break;
    }
    return ceiling_kbps;
}

std::uint64_t duration_slack_ms(std::uint64_t duration_ms) noexcept {
    // A quarter of a second and a quarter of a percent: 0.7 s on three minutes.
    return 250 + duration_ms / 400;
}

std::uint64_t header_allowance(json::TranscodeFormat format, std::uint32_t bitrate_kbps) noexcept {
    switch (format) {
    case json::TranscodeFormat::Mp3:
        return 10ULL * bitrate_kbps;
    case json::TranscodeFormat::Opus:
    case json::TranscodeFormat::Aac:
        return 1024;
    case json::TranscodeFormat::Raw:
        break;
    }
    return 0;
}

std::uint64_t bytes_per_second(json::TranscodeFormat format, std::uint32_t bitrate_kbps) noexcept {
    const std::uint64_t rate = 125ULL * bitrate_kbps; // kbit/s to bytes a second
    switch (format) {
    case json::TranscodeFormat::Mp3:
        return rate;
    case json::TranscodeFormat::Opus: {
        const std::uint64_t packet = rate / 50; // 20 ms packets
        return rate + 40 + 50 * (packet / 255 + 1);
    }
    case json::TranscodeFormat::Aac:
        return rate + 400 + bitrate_kbps / 2;
    case json::TranscodeFormat::Raw:
        break;
    }
    return rate;
}

std::uint64_t estimated_length(json::TranscodeFormat format, std::uint32_t bitrate_kbps,
                               std::uint64_t duration_ms) noexcept {
    // A duration is at most days long and a rate at most 512 kbit/s: no overflow here.
    return header_allowance(format, bitrate_kbps) + (duration_ms + duration_slack_ms(duration_ms)) *
                                                        bytes_per_second(format, bitrate_kbps) /
                                                        1000;
}

SeekPoint seek_point(json::TranscodeFormat format, std::uint32_t bitrate_kbps,
                     std::uint64_t first) noexcept {
    const std::uint64_t header = header_allowance(format, bitrate_kbps);
    if (first <= header) {
        return SeekPoint{0, first};
    }
    const std::uint64_t per_second = bytes_per_second(format, bitrate_kbps);
    return SeekPoint{(first - header) * 1000 / per_second, 0};
}

std::string_view padding_lead(json::TranscodeFormat format) noexcept {
    return format == json::TranscodeFormat::Mp3 ? std::string_view("TAG") : std::string_view();
}

} // namespace tarnwick::media
