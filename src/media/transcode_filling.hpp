#pragma once

#include "media/transcode_state.hpp"

// The cache keys whose background fill is under way, so that one key is filled once at a time:
// a set of held keys like the key locks, only ever tried. A fill holds its `CacheFillGuard` for
// its whole task; dropping it (the fill ended, its task was discarded, or no permit could be had)
// takes the key out of the set again, and never fails.
namespace tarnwick::media {

using FillingKeys = KeyLocks;
using CacheFillGuard = KeyLock;

} // namespace tarnwick::media
