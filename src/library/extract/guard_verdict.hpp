#pragma once

// The chapter guard's verdicts. Whether one ID3v2 tag nests chapter frames is judged by
// core::chapter_nesting::tag_nests, the one measure the core readers use too.

#include <cstdint>
#include <string_view>

namespace tarnwick::library::extract {

// The guard's verdict on a file; each refusal has a fixed failure text.
enum class GuardVerdict : std::uint8_t { Pass, NestedChapters, RunsPast, Unreadable };

// The failure text of a refusal; empty for Pass.
std::string_view verdict_text(GuardVerdict verdict) noexcept;

} // namespace tarnwick::library::extract
