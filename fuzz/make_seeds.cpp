// Writes the small seed corpus of every fuzz target into <folder>/<target>/: one well-formed
// input of each shape the target reads, so the fuzzer starts from inside the formats.
#include "core/byte_builder.hpp"
#include "core/id3_builder.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace id3 = tarnwick::test::id3;
using tarnwick::test::bytes_of::be64;
using tarnwick::test::bytes_of::le64;

namespace {

std::string box(const std::string& type, const std::string& content) {
    return id3::big_endian(static_cast<std::uint32_t>(8 + content.size())) + type + content;
}

std::string sample_tag() {
    return id3::tag(3, id3::text(3, "TIT2", "Title") + id3::text(3, "TPE1", "A\0B") +
                           id3::popm(3, "", 196) + id3::ctoc(3, id3::text(3, "TIT2", "Toc")) +
                           id3::chap(3, id3::text(3, "TIT2", "One")));
}

std::string dff_chunk(const std::string& id, const std::string& data) {
    std::string out = id + be64(data.size()) + data;
    if (data.size() % 2) {
        out.push_back('\0');
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::string tag = sample_tag();
    const std::string dsf_sound = std::string("fmt ") + le64(12) + std::string(32, '\x55');
    const std::string comment = std::string("\x07\xE8\x05\x06\x07\x08", 6) + std::string(4, '\0') +
                                id3::big_endian(4) + "Live";
    const std::string dff_body =
        dff_chunk("DIIN", dff_chunk("DIAR", id3::big_endian(6) + "Artist") +
                              dff_chunk("DITI", id3::big_endian(5) + "Title")) +
        dff_chunk("COMT", std::string("\x00\x01", 2) + comment) + dff_chunk("ID3 ", tag);
    const std::string video =
        box("ftyp", "isom") +
        box("moov",
            box("trak",
                box("mdia",
                    box("hdlr", std::string(8, '\0') + "vide" + std::string(12, '\0')) +
                        box("minf", box("stbl", box("stsd", std::string(12, '\0') + "avc1"))))));
    // A song's metadata list, where the tag guard counts the entries of every item.
    const std::string song =
        box("ftyp", "M4A ") +
        box("moov",
            box("mvhd", std::string(100, '\0')) +
                box("udta",
                    box("meta",
                        std::string(4, '\0') + box("hdlr", std::string(25, '\0')) +
                            box("ilst", box("\251nam", box("data", std::string(8, '\0') + "T"))))));
    const std::map<std::string, std::vector<std::string>> seeds{
        {"dsf",
         {std::string("DSD ") + le64(28) + le64(28 + dsf_sound.size() + tag.size()) +
          le64(28 + dsf_sound.size()) + dsf_sound + tag}},
        {"dff", {std::string("FRM8") + be64(4 + dff_body.size()) + "DSD " + dff_body}},
        {"chapter_nesting",
         {tag, id3::tag(4, id3::chap(4, id3::chap(4, ""))),
          // An extended header, a flagged frame and an unsynchronised version 3 tag: the
          // layouts where the walk stops trusting frames and scans for signatures instead.
          id3::tag(3, id3::big_endian(6) + std::string(6, '\0') + id3::chap(3, ""), 0x40),
          id3::tag(3, id3::frame(3, "PRIV", "xCHAPxxxxxx", 0x40) + id3::ctoc(3, id3::chap(3, ""))),
          id3::tag(3, id3::chap(3, std::string("\xFF\0", 2)), 0x80)}},
        {"mp4_boxes", {video, song}},
        {"tag_reader",
         {std::string(1, '\0') + tag + std::string(64, '\0'),
          std::string(1, '\2') + "RIFF" + std::string("\x20\0\0\0", 4) + "WAVE" + "id3 " +
              std::string(1, static_cast<char>(tag.size())) + std::string(3, '\0') + tag}},
        {"cover_sniffing",
         {std::string("\xFF\xD8\xFF\xE0", 4), std::string("\x89PNG\r\n\x1A\n"),
          std::string("RIFF\0\0\0\0WEBPVP8 ", 16),
          std::string("GIF89a") + std::string(1, '\0') + "image/gif"}},
        {"settings_file",
         {"TARNWICK_BIND=127.0.0.1:4533\n# comment\nexport A='quoted value'\nB=\"x\\ny\"\n"}},
        {"deezer_reply",
         {R"({"data":[{"id":1,"name":"A","picture_big":"https://x/a.jpg","nb_fan":3}],)"
          R"("next":"n"})",
          R"({"error":{"type":"T","message":"m","code":800}})"}},
        {"metadata_replies",
         {R"({"artist":{"name":"A","bio":{"summary":"<a href=\"u\">x</a> s","content":null}}})",
          R"({"similarartists":{"artist":[{"name":"B","match":"0.5","image":[{"#text":"",)"
          R"("size":"small"}]}]},"error":null})",
          R"({"artists":[{"strArtist":"A","strArtistFanart":"https://x/f.jpg"}]})",
          R"({"artist":["A",["s"]],"error":6})"}},
        {"image_answer",
         {std::string("image/png; charset=binary") + std::string(1, '\0') + "\x89PNG\r\n\x1A\n",
          std::string("application/octet-stream") + std::string(1, '\0') + "\xFF\xD8\xFF"}},
        {"url",
         {"https://User:pw@Example.COM:443/a/../b?q=1#f", "http://[::1]:8080/", "http://0x7f.1/",
          "ws://b\xC3\xBC"
          "cher.example/"}},
        {"retry_after",
         {"120", " 0 ", "+5", "Wed, 21 Oct 2015 07:28:00 GMT", "21 Oct 15 09:30 +0200",
          "99999999999999999999"}},
        {"podcast_feed",
         {"<?xml version='1.0' encoding='iso-8859-1'?><rss><channel><title>Caf\xE9</title>"
          "<image href=\"c.png\"/><item><guid>g</guid><pubDate>Tue, 02 Jan 2024 10:00:00 GMT"
          "</pubDate><itunes:duration>1:02:03</itunes:duration><enclosure url=\"e.mp3\" "
          "length=\"12\" type=\"audio/mpeg\"/></item></channel></rss>",
          "<feed><title>A</title><logo>/l.png</logo><entry><id>1</id><updated>2024-01-02 "
          "10:00:00Z</updated><link rel=\"enclosure\" href=\"a.m4a\"/></entry></feed>",
          "<RDF><item><date>2024-01-02T10:00:00+01:00</date><enclosure url=\"x.ogg\"/></item>"
          "</RDF>",
          "<!DOCTYPE rss [<!ENTITY x \"y\">]><rss><channel/></rss>"}},
        {"redirect_target", {"/next", "//b.example/x", "http://b.example/", "?q", "a\tb"}},
        {"oidc_flow",
         {R"({"purpose":{"link":{"session":{"session_id":"0b6c1e02-3c1d-4c55-9a1f-0e6f2d6f2a11",)"
          R"("user_id":"8d5f3a9e-1b2c-4d3e-8f40-5a6b7c8d9e0f"}}},"state":"s","nonce":"n",)"
          R"("verifier":"v","binding_hash":"b","device_name":"d","return_to":"r","expires_at":1})",
          R"(["setup","s","n","v","b","d","r",9])",
          R"({"purpose":{"link":{"invitation":["h"]}},"state":"s","nonce":"n","verifier":"v",)"
          R"("binding_hash":"b","device_name":"d","return_to":"r","expires_at":-1})",
          "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}},
        {"oidc_discovery",
         {R"({"issuer":"https://id.example","authorization_endpoint":"https://id.example/a",)"
          R"("token_endpoint":"https://id.example/t","jwks_uri":"https://id.example/k",)"
          R"("userinfo_endpoint":null,"id_token_signing_alg_values_supported":["RS256"],)"
          R"("token_endpoint_auth_methods_supported":["client_secret_basic"],"x":{"y":[1]}})"}},
        {"oidc_jws",
         {"eyJhbGciOiJSUzI1NiIsImtpZCI6ImsxIn0.eyJpc3MiOiJodHRwczovL2lkLmV4YW1wbGUiLCJzdWIiOiJh"
          "IiwiYXVkIjoidCIsImV4cCI6MSwiaWF0IjoxfQ.c2ln",
          "eyJhbGciOiJSU0EtT0FFUCIsImVuYyI6IkEyNTZHQ00ifQ.a.b.c.d"}},
        {"oidc_jwks",
         {R"({"keys":[{"kty":"RSA","kid":"a","n":"sXch","e":"AQAB"},{"kty":"EC","crv":"P-256",)"
          R"("x":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","y":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAA)"
          R"(AAAAAAAAAAAAAA"},{"kty":"OKP","crv":"Ed25519","x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMl)"
          R"(rwIaaPcHURo"},{"kty":"oct","k":"a2V5"}]})"}},
        {"scrobble_replies",
         {R"({"token":"t"})", R"({"session":{"name":"n","key":"k","subscriber":0}})",
          R"({"scrobbles":{"@attr":{"accepted":"+1","ignored":0}},"error":29})",
          R"({"status":"failure","error":{"type":"x"}})", R"(["a","b\u00e9"])"}},
    };
    for (const auto& [target, inputs] : seeds) {
        std::filesystem::create_directories(root / target);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            std::ofstream(root / target / ("seed-" + std::to_string(i)), std::ios::binary)
                << inputs[i];
        }
    }
    return 0;
}
