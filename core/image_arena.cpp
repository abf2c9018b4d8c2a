#include "core/image_arena.hpp"

#include <cstddef>
#include <mutex>
#include <string>

#include <jemalloc/jemalloc.h>

// Resolved only where jemalloc is linked into the process.
#pragma weak mallctl

namespace tarnwick::core::image_arena {
namespace {

// jemalloc zeroes with memset for an arena whose extent functions are not its defaults; these are
// the defaults' own functions under another table, so every other step stays as it was.
extent_hooks_t writing_zeros_hooks;

std::optional<unsigned> create_arena() {
    if (&mallctl == nullptr) {
        return std::nullopt;
    }
    extent_hooks_t* defaults = nullptr;
    std::size_t size = sizeof(defaults);
    if (mallctl("arena.0.extent_hooks", &defaults, &size, nullptr, 0) != 0 || !defaults) {
        return std::nullopt;
    }
    writing_zeros_hooks = *defaults;
    extent_hooks_t* hooks = &writing_zeros_hooks;
    unsigned arena = 0;
    size = sizeof(arena);
    if (mallctl("arenas.create", &arena, &size, &hooks, sizeof(hooks)) != 0) {
        return std::nullopt;
    }
    return arena;
}

std::optional<unsigned> arena() {
    static const std::optional<unsigned> created = create_arena();
    return created;
}

} // namespace

void bind_this_thread() {
    thread_local bool bound = false;
    if (bound) {
        return;
    }
    bound = true;
    if (auto index = arena()) {
        unsigned value = *index;
        mallctl("thread.arena", nullptr, nullptr, &value, sizeof(value));
    }
}

void release_pages() {
    if (auto index = arena()) {
        const std::string name = "arena." + std::to_string(*index) + ".purge";
        mallctl(name.c_str(), nullptr, nullptr, nullptr, 0);
    }
}

std::optional<unsigned> index() {
    return arena();
}

} // namespace tarnwick::core::image_arena
