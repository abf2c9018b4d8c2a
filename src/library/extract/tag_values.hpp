#pragma once

// The tag-derived fields of an extracted file: the rules that read a number, a date's year, a
// position, a BPM, an advisory or a credit list from the chosen tag's items.

#include "catalog/extracted_track.hpp"
#include "core/tag_helpers.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::library::extract {

// The first item of the kind, when it is text: its first white-space-separated word read as a
// finite decimal floating-point number ("-6.54 dB" gives -6.54).
std::optional<double> first_number(const core::extract::Tag& tag, std::string_view key);

// Every text item of the kind, trimmed, blanks dropped, joined by "; "; none when none is left.
std::optional<std::string> joined_texts(const core::extract::Tag& tag, std::string_view key);

// Every text item of the kind, trimmed, blanks dropped, in tag order.
std::vector<std::string> all_texts(const core::extract::Tag& tag, std::string_view key);

// The first item's text unchanged (it may be empty or blank); none when it is not text.
std::optional<std::string> first_text(const core::extract::Tag& tag, std::string_view key);

// A track or disc number: the whole text as an unsigned 32-bit decimal, an optional leading "+"
// allowed ("03" gives 3, "3/12" none).
std::optional<std::int64_t> position_number(std::string_view text);

// The year a date text starts with (four digits, as in "2001", "2001-05-01", "2001-05-01T10:00").
std::optional<std::int64_t> leading_year(std::string_view text);

// The integer-BPM item, else the BPM item: cut at "," or ".", an optional sign, positive only.
std::optional<std::int64_t> bpm_value(const core::extract::Tag& tag);

// "explicit", "clean" or none from the parental-advisory item.
std::optional<std::string> advisory_status(const core::extract::Tag& tag);

// The credit roles other than artist and album artist, in role order, non-empty lists only.
std::vector<catalog::RoleCredit> role_credits(const core::extract::Tag& tag);

// Fills every field the tag gives (all but the title, artwork, lyrics and audio properties).
void fill_tag_fields(catalog::ExtractedTrack& track, const core::extract::Tag& tag);

} // namespace tarnwick::library::extract
