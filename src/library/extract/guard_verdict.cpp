#include "library/extract/guard_verdict.hpp"

namespace tarnwick::library::extract {

std::string_view verdict_text(GuardVerdict verdict) noexcept {
    switch (verdict) {
    case GuardVerdict::Pass:
        return "";
    case GuardVerdict::NestedChapters:
        return "the ID3v2 tag nests chapter frames, refusing to read it";
    case GuardVerdict::RunsPast:
        return "the file's metadata runs past what the guard will read, refusing it";
    case GuardVerdict::Unreadable:
        return "the file could not be read through its tags, refusing it";
    }
    return "";
}

} // namespace tarnwick::library::extract
