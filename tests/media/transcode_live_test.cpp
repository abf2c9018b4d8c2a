#include "media/transcode_live.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// One Ogg page: the 27-byte head with its granule, the lacing of one packet, the packet.
std::string page(std::uint64_t granule, const std::string& packet) {
    std::string bytes = "OggS";
    bytes += '\0';                         // version
    bytes += granule == 0 ? '\x02' : '\0'; // type
    for (int i = 0; i < 8; ++i) {
        bytes += static_cast<char>((granule >> (8 * i)) & 0xff);
    }
    bytes += std::string(12, '\x07'); // serial, sequence, CRC
    bytes += '\x01';
    bytes += static_cast<char>(packet.size());
    return bytes + packet;
}

// The header pages of a continuation go, however FFmpeg's output is cut into pieces, and the
// first timed page and all after it stay whole.
TEST(TranscodeLive, AnOggContinuationLosesItsHeaderPagesOnly) {
    const std::string headers = page(0, "OpusHead.......") + page(0, std::string(200, 't'));
    const std::string audio = page(4320000, std::string(160, 'a')) + page(4368000, "bb");
    const std::string output = headers + audio;
    for (const std::size_t cut : {std::size_t{1}, std::size_t{26}, std::size_t{27}, std::size_t{44},
                                  headers.size(), headers.size() + 30, output.size()}) {
        SCOPED_TRACE(cut);
        std::string held;
        std::string sent;
        bool passing = false;
        for (std::size_t at = 0; at < output.size(); at += cut) {
            const auto piece = std::string_view(output).substr(at, cut);
            if (passing) {
                sent += piece;
                continue;
            }
            if (const auto kept = media::drop_ogg_headers(held, piece)) {
                sent += *kept;
                passing = true;
            }
        }
        EXPECT_TRUE(passing);
        EXPECT_EQ(sent, audio);
    }
    // What is not a page is passed on as it is.
    std::string held;
    EXPECT_EQ(media::drop_ogg_headers(held, std::string(40, 'x')), std::string(40, 'x'));
}

} // namespace
} // namespace tarnwick
