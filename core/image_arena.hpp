#pragma once

#include <optional>

// The memory that thumbnail work allocates. libvips asks for every pixel buffer zeroed, about a
// hundred of 32-256 KiB per cover. jemalloc's own way of zeroing a reused extent is to hand its
// pages back to the system and fault them in again, a TLB shootdown on every core running one of
// the process's threads, per buffer: four times the cost of the pixels. The threads that make
// thumbnails allocate from an arena of their own whose extents are zeroed by writing zeros
// instead. Where the process does not allocate through jemalloc (most test binaries, the
// sanitizer builds) none of this exists and every function does nothing.
namespace tarnwick::core::image_arena {

// Makes the calling thread allocate from the image arena from now on (created on first use).
void bind_this_thread();

// Hands the pages the arena's threads have freed back to the system. Without other allocations
// in it, the arena would otherwise keep them until the next thumbnail is made.
void release_pages();

// The arena's index (created on first use), where there is one.
std::optional<unsigned> index();

} // namespace tarnwick::core::image_arena
