#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::http {
class FileBody;
}

// Stored covers as the media answers read them: one file per content hash in the artwork store.
namespace tarnwick::media {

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

// A cover asked for at a size (pixels on the longer side): the stored image when it is no larger
// than asked (or cannot be scaled), else its copy at exactly the asked size.
struct SizedArtwork {
    OpenedArtwork file;
    int step = 0; // the size of the copy sent; 0 for the stored image

    // The stored image's tag, `"<hash>"`, or the copy's, `"<hash>_<size>"`.
    std::string entity_tag(std::string_view hash) const;
};

// The tag of the copy an ask of `asked` pixels gets when the stored image is larger.
std::string sized_entity_tag(std::string_view hash, std::uint64_t asked);

// Without waiting, from what is known since start (the stored image's size, a copy already made):
// nothing when only reading the image or making the copy can tell, and where the file does not
// open as `open_artwork_file` opens it.
std::optional<SizedArtwork> open_sized_at_once(const std::filesystem::path& folder,
                                               std::string_view hash, std::string_view format,
                                               std::uint64_t asked);

// The same, measuring the image and making the copy where needed, once for every request asking
// at the same time; waits for it within the request's limit (a few seconds at most), then throws
// MediaError Busy. Nothing where the stored file (or the copy) does not open.
std::optional<SizedArtwork> open_sized(const std::filesystem::path& folder, std::string_view hash,
                                       std::string_view format, std::uint64_t asked);

} // namespace tarnwick::media
