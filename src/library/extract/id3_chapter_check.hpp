#pragma once

// The chapter check of one ID3v2 tag: chapter frames (CHAP, CTOC) that nest inside each other,
// hide in bytes the frame structure does not account for, or are marked compressed make the tag
// unsafe to hand to the tag parser, which would follow them without bound.

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::library::extract::chapter_guard {

// The guard's verdict on a file; each refusal has a fixed failure text.
enum class GuardVerdict : std::uint8_t { Pass, NestedChapters, RunsPast, Unreadable };

// The failure text of a refusal; empty for Pass.
std::string_view verdict_text(GuardVerdict verdict) noexcept;

// Judges one whole tag (header included): Pass or NestedChapters. Anything that is not an
// ID3v2.3 or 2.4 tag passes.
GuardVerdict check_id3v2_tag(std::span<const std::uint8_t> tag);

} // namespace tarnwick::chapter_guard
