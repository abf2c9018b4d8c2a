#include "core/tag_reader.hpp"

#include "core/error.hpp"
#include "core/input_file.hpp"
#include "core/mp4_guard.hpp"
#include "core/tag_guard.hpp"
#include "core/tag_items.hpp"

#include <algorithm>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

namespace tarnwick::core::tags {
namespace {

using extract::FileKind;
using extract::TagKind;

std::string text(const TagLib::String& value) {
    return value.to8Bit(true);
}

// A picture's bytes, or nothing for a picture past the cap: a cover that size is no cover, and
// every picture is copied out of the parser's memory.
std::vector<std::uint8_t> picture_bytes(const TagLib::ByteVector& data) {
    if (data.size() > artwork::max_embedded_picture_bytes) {
        return {};
    }
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

extract::Tag from_id3v2(TagLib::ID3v2::Tag& id3, std::vector<artwork::Picture>& pictures) {
    extract::Tag tag{TagKind::Id3v2, {}};
    add_id3v2_items(tag, id3);
    for (const auto* frame : id3.frameListMap()["APIC"]) {
        if (const auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
            artwork::Picture picture;
            picture.picture_type = static_cast<int>(apic->type());
            if (!apic->mimeType().isEmpty()) {
                picture.mime = artwork::classify_mime(text(apic->mimeType()));
            }
            picture.data = picture_bytes(apic->picture());
            pictures.push_back(std::move(picture));
        }
    }
    return tag;
}

void add_flac_pictures(const TagLib::List<TagLib::FLAC::Picture*>& list,
                       std::vector<artwork::Picture>& pictures) {
    for (const auto* flac : list) {
        artwork::Picture picture;
        picture.picture_type = static_cast<int>(flac->type());
        if (!flac->mimeType().isEmpty()) {
            picture.mime = artwork::classify_mime(text(flac->mimeType()));
        }
        picture.data = picture_bytes(flac->data());
        pictures.push_back(std::move(picture));
    }
}

extract::Tag from_xiph(TagLib::Ogg::XiphComment& xiph, std::vector<artwork::Picture>& pictures) {
    extract::Tag tag{TagKind::Xiph, {}};
    add_xiph_items(tag, xiph);
    add_flac_pictures(xiph.pictureList(), pictures);
    return tag;
}

extract::Tag from_ape(TagLib::APE::Tag& ape, std::vector<artwork::Picture>& pictures) {
    extract::Tag tag{TagKind::Ape, {}};
    add_ape_items(tag, ape);
    const auto& items = ape.itemListMap();
    const auto cover = items.find("COVER ART (FRONT)");
    if (cover != items.end() && cover->second.type() == TagLib::APE::Item::Binary) {
        // A file name, a zero byte, then the image.
        const TagLib::ByteVector value = cover->second.binaryData();
        const int zero = value.find('\0');
        if (zero >= 0) {
            artwork::Picture picture;
            picture.picture_type = 3;
            picture.data = picture_bytes(value.mid(static_cast<unsigned int>(zero) + 1));
            pictures.push_back(std::move(picture));
        }
    }
    return tag;
}

extract::Tag from_mp4(TagLib::MP4::Tag& mp4, std::vector<artwork::Picture>& pictures) {
    extract::Tag tag{TagKind::Mp4, {}};
    add_mp4_items(tag, mp4);
    if (mp4.contains("covr")) {
        for (const auto& art : mp4.item("covr").toCoverArtList()) {
            artwork::Picture picture;
            picture.picture_type = 3;
            switch (art.format()) {
            case TagLib::MP4::CoverArt::JPEG:
                picture.mime = artwork::classify_mime("image/jpeg");
                break;
            case TagLib::MP4::CoverArt::PNG:
                picture.mime = artwork::classify_mime("image/png");
                break;
            case TagLib::MP4::CoverArt::BMP:
                picture.mime = artwork::classify_mime("image/bmp");
                break;
            case TagLib::MP4::CoverArt::GIF:
                picture.mime = artwork::classify_mime("image/gif");
                break;
            default:
                break;
            }
            picture.data = picture_bytes(art.data());
            pictures.push_back(std::move(picture));
        }
    }
    return tag;
}

// The sample size of the formats that declare one; 0 for the rest.
int bits_per_sample(const TagLib::AudioProperties& properties) {
    if (const auto* p = dynamic_cast<const TagLib::FLAC::Properties*>(&properties)) {
        return p->bitsPerSample();
    }
    if (const auto* p = dynamic_cast<const TagLib::RIFF::WAV::Properties*>(&properties)) {
        return p->bitsPerSample();
    }
    if (const auto* p = dynamic_cast<const TagLib::RIFF::AIFF::Properties*>(&properties)) {
        return p->bitsPerSample();
    }
    if (const auto* p = dynamic_cast<const TagLib::MP4::Properties*>(&properties)) {
        return p->bitsPerSample();
    }
    if (const auto* p = dynamic_cast<const TagLib::APE::Properties*>(&properties)) {
        return p->bitsPerSample();
    }
    if (const auto* p = dynamic_cast<const TagLib::WavPack::Properties*>(&properties)) {
        return p->bitsPerSample();
    }
    return 0;
}

AudioProperties audio_properties(const TagLib::File& file) {
    AudioProperties out;
    const TagLib::AudioProperties* properties = file.audioProperties();
    if (!properties) {
        return out;
    }
    out.duration_ms = std::max(properties->lengthInMilliseconds(), 0);
    out.bitrate = std::max(properties->bitrate(), 0);
    out.sample_rate = std::max(properties->sampleRate(), 0);
    out.channels = std::max(properties->channels(), 0);
    out.bit_depth = std::max(bits_per_sample(*properties), 0);
    return out;
}

// A file's bytes read whole before, as the parser's stream: the same reads and seeks as the
// file's own stream gives, without a system call each. Read-only; its name is the file's path,
// which the parser's choice of format by extension reads.
class ContentStream final : public TagLib::IOStream {
public:
    ContentStream(const std::filesystem::path& path, std::string_view content)
        : name_(path.native()), content_(content) {}

    TagLib::FileName name() const override { return name_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override {
        if (static_cast<std::size_t>(position_) >= content_.size() || length == 0) {
            return {};
        }
        const std::size_t got =
            std::min<std::size_t>(length, content_.size() - static_cast<std::size_t>(position_));
        TagLib::ByteVector bytes(content_.data() + position_, static_cast<unsigned int>(got));
        position_ += static_cast<long>(got);
        return bytes;
    }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    // As a file's: any place from the start on, past the end too; one before the start is
    // refused and the place stays.
    void seek(long offset, Position from) override {
        const long base = from == Beginning ? 0 : from == Current ? position_ : length();
        if (offset < 0 && base < -offset) {
            return;
        }
        position_ = base + offset;
    }
    long tell() const override { return position_; }
    long length() override { return static_cast<long>(content_.size()); }
    void truncate(long) override {}

private:
    std::string name_;
    std::string_view content_;
    long position_ = 0;
};

// The guards on the file (or its bytes): false when it cannot be read. Throws TagRefused.
bool passes_guards(const std::filesystem::path& path, core::InputFile& guarded) {
    try {
        check_id3v2_chapters(guarded, path);
        if (parsed_as_mp4(guarded, path)) {
            check_mp4_boxes(guarded);
        }
    } catch (const core::IoError&) {
        return false; // the parser could not read it either
    }
    return true;
}

// The parse of a file that passed the guards.
std::optional<FileTags> read_stream_tags(const std::filesystem::path& path,
                                         TagLib::IOStream& stream) {
    TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);

    if (ref.isNull()) {
        return std::nullopt;
    }
    TagLib::File* file = ref.file();
    FileTags out;
    auto& pictures = out.pictures;
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        out.type.kind = FileKind::Mpeg;
        if (mpeg->hasID3v2Tag()) {
            out.tag = from_id3v2(*mpeg->ID3v2Tag(), pictures);
        } else if (mpeg->hasAPETag()) {
            out.tag = from_ape(*mpeg->APETag(), pictures);
        } else if (mpeg->hasID3v1Tag()) {
            out.tag = extract::Tag{TagKind::Id3v1, {}};
            add_basic_items(*out.tag, *mpeg->ID3v1Tag());
        }
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        out.type.kind = FileKind::Flac;
        if (flac->hasXiphComment()) {
            out.tag = from_xiph(*flac->xiphComment(), pictures);
        } else if (flac->hasID3v2Tag()) {
            out.tag = from_id3v2(*flac->ID3v2Tag(), pictures);
        } else if (flac->hasID3v1Tag()) {
            out.tag = extract::Tag{TagKind::Id3v1, {}};
            add_basic_items(*out.tag, *flac->ID3v1Tag());
        }
        add_flac_pictures(flac->pictureList(), pictures);
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        out.type.kind = FileKind::Mp4;
        if (mp4->hasMP4Tag()) {
            out.tag = from_mp4(*mp4->tag(), pictures);
        }
    } else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
        out.type.kind = FileKind::Vorbis;
        out.tag = from_xiph(*vorbis->tag(), pictures);
    } else if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) {
        out.type.kind = FileKind::Opus;
        out.tag = from_xiph(*opus->tag(), pictures);
    } else if (auto* speex = dynamic_cast<TagLib::Ogg::Speex::File*>(file)) {
        out.type.kind = FileKind::Speex;
        out.tag = from_xiph(*speex->tag(), pictures);
    } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        out.type.kind = FileKind::Wav;
        if (wav->hasID3v2Tag()) {
            out.tag = from_id3v2(*wav->ID3v2Tag(), pictures);
        } else if (wav->hasInfoTag()) {
            out.tag = extract::Tag{TagKind::RiffInfo, {}};
            add_basic_items(*out.tag, *wav->InfoTag());
        }
    } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
        out.type.kind = FileKind::Aiff;
        if (aiff->hasID3v2Tag()) {
            out.tag = from_id3v2(*aiff->tag(), pictures);
        }
    } else if (auto* ape = dynamic_cast<TagLib::APE::File*>(file)) {
        out.type.kind = FileKind::Ape;
        if (ape->hasAPETag()) {
            out.tag = from_ape(*ape->APETag(), pictures);
        }
    } else if (auto* wavpack = dynamic_cast<TagLib::WavPack::File*>(file)) {
        out.type.kind = FileKind::WavPack;
        if (wavpack->hasAPETag()) {
            out.tag = from_ape(*wavpack->APETag(), pictures);
        }
    } else if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(file)) {
        out.type.kind = FileKind::Musepack;
        if (mpc->hasAPETag()) {
            out.tag = from_ape(*mpc->APETag(), pictures);
        }
    } else {
        out.type.kind = FileKind::Custom;
        out.type.custom_name = path.extension().string().substr(path.extension().empty() ? 0 : 1);
    }
    out.properties = audio_properties(*file);
    return out;
}

} // namespace

std::optional<FileTags> read_file_tags(const std::filesystem::path& path) {
    try {
        core::InputFile guarded(path);
        if (!passes_guards(path, guarded)) {
            return std::nullopt;
        }
    } catch (const core::IoError&) {
        return std::nullopt; // the parser could not open it either
    }
    // Read-only: a path opened for writing wakes every watcher of the folder when it closes,
    // and reading tags must never be able to change a listener's file.
    TagLib::FileStream stream(path.c_str(), true);
    if (!stream.isOpen()) {
        return std::nullopt;
    }
    return read_stream_tags(path, stream);
}

std::optional<FileTags> read_content_tags(const std::filesystem::path& path,
                                          std::string_view content) {
    core::InputFile guarded(core::InputFile::Content{content});
    if (!passes_guards(path, guarded)) {
        return std::nullopt;
    }
    ContentStream stream(path, content);
    return read_stream_tags(path, stream);
}

} // namespace tarnwick::core::tags
