// tw-read-tags FILE...: reads each file the way the scanner will (DSF and DFF through their own
// readers, everything else through the tag reader) and prints what came of it, one line each.
// For checking by hand, with /usr/bin/time -v, how the readers take crafted files.
#include "core/dsd.hpp"
#include "core/error.hpp"
#include "core/input_file.hpp"
#include "core/tag_reader.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::string describe(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    try {
        if (extension == ".dff" || extension == ".dsf") {
            tarnwick::core::InputFile file(path);
            const auto tags = extension == ".dff" ? tarnwick::core::dsd::read_dff_tag(file)
                                                  : tarnwick::core::dsd::read_dsf_tag(file);
            return tags.empty() ? "no tags"
                                : "tags: title " + tags.title.value_or("-") + ", artist " +
                                      tags.artist.value_or("-");
        }
        const auto tags = tarnwick::core::tags::read_file_tags(path);
        if (!tags) {
            return "not recognised";
        }
        return tags->tag ? "tags read" : "no tag";
    } catch (const tarnwick::core::tags::TagRefused& refused) {
        return std::string("refused: ") + refused.what();
    } catch (const tarnwick::core::IoError& error) {
        return std::string("i/o error: ") + error.what();
    }
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::printf("%s: %s\n", argv[i], describe(argv[i]).c_str());
    }
    return argc > 1 ? 0 : 2;
}
