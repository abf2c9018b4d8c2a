#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::http {
class FileBody;
}

// Stored covers as the media answers read them: one file per content hash in the artwork store.
namespace tarnwick::artwork {

struct ArtworkFile {
    std::string_view content_type;
    std::string bytes;
};

// The whole file `<hash>.<format>` of the store folder with its image type. Nothing for a format
// without an image type (the raw "bin" form, "JPG") before the disk is touched, for a hash that
// is no plain file name, and for any read failure.
std::optional<ArtworkFile> read_artwork_file(const std::filesystem::path& folder,
                                             std::string_view hash, std::string_view format);

struct OpenedArtwork {
    std::string_view content_type;
    std::shared_ptr<http::FileBody> body; // the whole file
};

// The same file as `read_artwork_file` finds it, for the same names, opened to be sent as a
// file body instead of read into memory: nothing where that gives nothing (also for anything
// but a regular file, and for a file beyond the size a stored cover can have).
std::optional<OpenedArtwork> open_artwork_file(const std::filesystem::path& folder,
                                               std::string_view hash, std::string_view format);

} // namespace tarnwick::artwork
