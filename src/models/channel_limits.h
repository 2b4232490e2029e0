#pragma once

#include <cstddef>

namespace tesserin {

// The most channels the client lists, and the longest channel order it keeps: one figure, so that
// every channel a service lists can also be arranged and that order survives a restart. The
// bound is for cost only: a channel is about 100 bytes of list and one drawn row of the sidebar,
// and every settings save writes the whole order (about a dozen bytes an id), so this many stays
// well under a megabyte in each place. A real feed has tens of channels.
inline constexpr std::size_t kMaxChannels = 5'000;

} // namespace tesserin
