#include "subsonic/elements/song_texts.hpp"

#include <array>
#include <stdexcept>

#include "storage/rows/song_view.hpp"
#include "subsonic/elements/catalog_elements.hpp"
#include "subsonic/elements/element_values.hpp"
#include "subsonic/envelope.hpp"
#include "util/text.hpp"

namespace tarnwick::subsonic::elements {

namespace {

thread_local const AnswerForm* current_form = nullptr;

// What stands in an element for each cut while it is written without the reader's marks: the
// plays (`playCount`, then `played`), the star and the rating. Each is a text no attribute of a
// song holds unescaped, so each is found once, as the attribute it stands for.
constexpr std::array<std::string_view, 3> kMarkers = {"~1~", "~2~", "~3~"};

class SubsonicSongForm final : public catalog::SongForm {
public:
    SubsonicSongForm(AnswerForm form, std::string element)
        : form_(form), element_(std::move(element)) {
        key_ = std::string("\nsubsonic ") + (form.json ? "json" : "xml") +
               (form.legacy ? " legacy " : " ") + element_;
    }

    std::string_view key() const noexcept override { return key_; }
    std::size_t cut_count() const noexcept override { return kMarkers.size(); }

    void write_bare(const storage::rows::SongView& view, std::string& out,
                    Cuts& cuts) const override {
        SubsonicNode node = song_element(storage::rows::song_item(view));
        node.rename(element_);
        node.remove_attribute("played");
        node.set_text("playCount", kMarkers[0]);
        node.set_text("starred", kMarkers[1]);
        node.set_text("userRating", kMarkers[2]);
        if (form_.legacy) {
            node = strip_for_legacy_client(std::move(node));
        }
        std::string written;
        if (form_.json) {
            write_json(node, "", form_.legacy, written);
        } else {
            write_xml(node, written);
        }
        // Each marker's whole attribute, found in order, is cut out.
        constexpr std::array<std::string_view, 3> keys = {"playCount", "starred", "userRating"};
        std::size_t from = 0;
        for (std::size_t c = 0; c < kMarkers.size(); ++c) {
            const std::string pattern =
                form_.json
                    ? ",\"" + std::string(keys[c]) + "\":\"" + std::string(kMarkers[c]) + "\""
                    : " " + std::string(keys[c]) + "=\"" + std::string(kMarkers[c]) + "\"";
            const std::size_t at = written.find(pattern, from);
            if (at == std::string::npos) {
                throw std::logic_error("a song element without its mark attributes");
            }
            out.append(written, from, at - from);
            cuts[c] = static_cast<std::uint32_t>(out.size());
            from = at + pattern.size();
        }
        out.append(written, from);
    }

    void write_marks(std::string& out, const catalog::SongMarks& marks, Cuts& ends) const override {
        const std::size_t at = out.size();
        integer(out, "playCount", marks.play_count);
        // A legacy client is not shown when the song was last played.
        if (marks.last_played_at && !form_.legacy) {
            time(out, "played", *marks.last_played_at);
        }
        ends[0] = static_cast<std::uint32_t>(out.size() - at);
        if (marks.starred_at) {
            time(out, "starred", *marks.starred_at);
        }
        ends[1] = static_cast<std::uint32_t>(out.size() - at);
        if (marks.user_rating) {
            integer(out, "userRating", *marks.user_rating);
        }
        ends[2] = static_cast<std::uint32_t>(out.size() - at);
    }

private:
    // An attribute as the tree writes it inside an element (after others).
    void key(std::string& out, std::string_view name) const {
        if (form_.json) {
            out += ",\"";
            out += name;
            out += "\":";
        } else {
            out += ' ';
            out += name;
            out += "=\"";
        }
    }
    void integer(std::string& out, std::string_view name, std::int64_t value) const {
        key(out, name);
        append_number(out, SubsonicValue::integer(value));
        if (!form_.json) {
            out += '"';
        }
    }
    void time(std::string& out, std::string_view name, std::int64_t millis) const {
        key(out, name);
        const std::string text = format_time(millis);
        if (form_.json) {
            util::append_json_string(out, text);
        } else {
            out += xml_escape(text);
            out += '"';
        }
    }

    AnswerForm form_;
    std::string element_;
    std::string key_;
};

} // namespace

const AnswerForm* answer_form() noexcept {
    return current_form;
}

ScopedAnswerForm::ScopedAnswerForm(AnswerForm form) noexcept
    : form_(form), previous_(current_form) {
    current_form = &form_;
}

ScopedAnswerForm::~ScopedAnswerForm() {
    current_form = previous_;
}

const catalog::SongForm& song_form(AnswerForm form, std::string_view element) {
    // Every form the methods ask for, made once.
    static const auto forms = [] {
        std::vector<std::unique_ptr<SubsonicSongForm>> out;
        for (const char* name : {"song", "entry"}) {
            for (const bool json : {false, true}) {
                for (const bool legacy : {false, true}) {
                    out.push_back(
                        std::make_unique<SubsonicSongForm>(AnswerForm{json, legacy}, name));
                }
            }
        }
        return out;
    }();
    if (element != "song" && element != "entry") {
        throw std::logic_error("a song element of another name");
    }
    const std::size_t at =
        (element == "song" ? 0 : 4) + (form.json ? 2 : 0) + (form.legacy ? 1 : 0);
    return *forms[at];
}

WrittenText::WrittenText(AnswerForm form, SubsonicNode node) : form_(form) {
    if (form.legacy) {
        node = strip_for_legacy_client(std::move(node));
    }
    // The element's JSON shape does not depend on the envelope it goes into.
    if (form.json) {
        write_json(node, "subsonic-response", form.legacy, text_);
    } else {
        write_xml(node, text_);
    }
}

void append_written(SubsonicNode& node, std::string_view element,
                    const std::shared_ptr<const SongTextElements>& elements,
                    const std::vector<std::uint32_t>& order) {
    node.reserve_children(node.children().size() + order.size());
    for (const std::uint32_t k : order) {
        node.append_child(SubsonicNode::written(std::string(element), elements, k));
    }
}

} // namespace tarnwick::subsonic::elements
