#pragma once

// Songs written into an answer from their kept texts: the long song lists (random songs, a
// playlist's entries, the shares' entries, the starred songs) take each song's element as text
// kept apart from the reader's marks (catalog/songs.hpp, `load_song_texts`), in the one form
// the answer is written in, instead of making a node per song and writing it again.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/songs.hpp"
#include "subsonic/tree.hpp"

namespace tarnwick::subsonic::elements {

// The form the answer being made is written in. The front sets it around a method's call; a
// method called without it (as the tests call them) makes every song a node of its own.
struct AnswerForm {
    bool json = false;
    bool legacy = false;
};
const AnswerForm* answer_form() noexcept;

class ScopedAnswerForm {
public:
    explicit ScopedAnswerForm(AnswerForm form) noexcept;
    ~ScopedAnswerForm();
    ScopedAnswerForm(const ScopedAnswerForm&) = delete;
    ScopedAnswerForm& operator=(const ScopedAnswerForm&) = delete;

private:
    AnswerForm form_;
    const AnswerForm* previous_;
};

// A song's element named `element` ("song" or "entry") in the answer form, as the tree writes
// `song_element` of the same song: the reader's plays, star and rating cut out of the kept
// text and written in at their places.
const catalog::SongForm& song_form(AnswerForm form, std::string_view element);

// Texts of that form as the elements of an answer.
class SongTextElements final : public WrittenElements {
public:
    SongTextElements(AnswerForm form, catalog::SongTexts texts)
        : form_(form), texts_(std::move(texts)) {}
    bool json() const noexcept override { return form_.json; }
    bool legacy() const noexcept override { return form_.legacy; }
    std::size_t length_of(std::size_t k) const noexcept override { return texts_.length_of(k); }
    void append(std::string& out, std::size_t k) const override { texts_.append(out, k); }
    const catalog::SongTexts& texts() const noexcept { return texts_; }

private:
    AnswerForm form_;
    catalog::SongTexts texts_;
};

// One element's whole text in one form: an answer's element kept as written.
class WrittenText final : public WrittenElements {
public:
    // The element as `node` is written in the form (pruned first for a legacy client).
    WrittenText(AnswerForm form, SubsonicNode node);
    bool json() const noexcept override { return form_.json; }
    bool legacy() const noexcept override { return form_.legacy; }
    std::size_t length_of(std::size_t) const noexcept override { return text_.size(); }
    void append(std::string& out, std::size_t) const override { out += text_; }

private:
    AnswerForm form_;
    std::string text_;
};

// Appends to `node` one written element named `element` per entry of `order` (indexes into
// the texts' places).
void append_written(SubsonicNode& node, std::string_view element,
                    const std::shared_ptr<const SongTextElements>& elements,
                    const std::vector<std::uint32_t>& order);

} // namespace tarnwick::subsonic::elements
