#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Cover images of scanned tracks: the embedded picture of a tag, or else a cover file beside the
// audio file, stored once per content in the artwork folder as "<blake3 hex>.<format>".
namespace tarnwick::core::artwork {

// The tag reader's classification of a picture's declared MIME type.
enum class MimeKind { Png, Jpeg, Tiff, Bmp, Gif, Other };

struct DeclaredMime {
    MimeKind kind = MimeKind::Other;
    std::string text; // as declared; what matters for Other
};

// Classifies a declared MIME text the way the tag reader does ("image/png" is Png, ...).
DeclaredMime classify_mime(std::string_view text);

struct Picture {
    int picture_type = 0; // ID3v2/FLAC picture type; 3 is the front cover
    std::optional<DeclaredMime> mime;
    std::vector<std::uint8_t> data;
};

enum class ArtworkSource { EmbeddedPicture, FolderCover };

struct StoredArtwork {
    std::string hash;   // 64 lower-case hex digits of the stored bytes' BLAKE3 digest
    std::string format; // the stored file's extension, without the dot
    ArtworkSource source = ArtworkSource::EmbeddedPicture;
    std::uint64_t byte_size = 0; // length of the stored bytes, for the catalogue's record
};

// "embedded" or "folder".
std::string_view source_text(ArtworkSource source);

// Where the durable write of new artwork bytes goes instead of happening on the calling thread,
// while a `DeferredStores` scope is open on it. A scan's extraction workers hand these writes
// to threads that only wait on the disk: each write waits for two flushes (the file's and its
// folder's), and on few cores a worker asleep in them leaves its core idle. The receiver owns
// the write from then on (`store_now`), and whoever records the artwork waits for its outcome.
class StoreDeferral {
public:
    virtual ~StoreDeferral() = default;
    // `failure_message` is the warning `store_now` logs should the write fail.
    virtual void defer(std::filesystem::path target, std::string bytes,
                       std::string failure_message) = 0;
};

// Installs `deferral` for the calling thread until the scope ends (the one before comes back).
class DeferredStores {
public:
    explicit DeferredStores(StoreDeferral* deferral) noexcept;
    ~DeferredStores();
    DeferredStores(const DeferredStores&) = delete;
    DeferredStores& operator=(const DeferredStores&) = delete;

private:
    StoreDeferral* previous_;
};

// The write a store makes of bytes not yet under `target` (named by their digest, in
// `artwork_dir`), with the thumbnail it schedules: true when the file is there whole, false
// when the write failed (logged with `failure_message`).
bool store_now(const std::filesystem::path& target, std::string_view bytes,
               const std::filesystem::path& artwork_dir, std::string_view failure_message);

// Stores the front cover (else the first picture with data) of one tag's pictures.
std::optional<StoredArtwork> write_embedded_artwork(const std::vector<Picture>& pictures,
                                                    const std::filesystem::path& artwork_dir);

// Looks for cover.jpg, folder.png, front.webp ... beside the audio file and stores the first.
std::optional<StoredArtwork> find_folder_cover(const std::filesystem::path& audio_path,
                                               const std::filesystem::path& artwork_dir);

// Stores cover-file bytes; the format is the file's extension ("jpeg" written "jpg").
std::optional<StoredArtwork> write_folder_cover(std::string_view bytes,
                                                std::optional<std::string_view> extension,
                                                const std::filesystem::path& artwork_dir);

std::string extension_for_mime(const std::optional<DeclaredMime>& mime);

// The format of picture bytes: sniffed signature first, else the declared MIME type.
std::string embedded_format(const std::vector<std::uint8_t>& data,
                            const std::optional<DeclaredMime>& mime);

// Folder covers above this size are skipped with a warning rather than read into memory.
inline constexpr std::uint64_t max_folder_cover_bytes = 64ull * 1024 * 1024;

// Embedded pictures above this size are not copied out of a tag: no cover needs it, and a crafted
// tag must not make every scan worker hold hundreds of megabytes.
inline constexpr std::size_t max_embedded_picture_bytes = 16 * 1024 * 1024;

} // namespace tarnwick::core::artwork
