#include "media/transcode_estimate.hpp"

namespace tarnwick::media::transcode {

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
// Past the estimate the answer is cut; short of it, padded (`padding_lead`): the allowances
// lean towards padding, so a track's end is not lost.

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
    return header_allowance(format, bitrate_kbps) +
           duration_ms * bytes_per_second(format, bitrate_kbps) / 1000;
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

} // namespace tarnwick::media::transcode
