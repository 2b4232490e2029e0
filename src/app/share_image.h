/*
 * Declares saving shared picture bytes to a file, answered through a reply.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/reply.h"

namespace tesserin {

void save_share_image(const std::vector<std::uint8_t> &bytes, const std::string &filename, Reply reply);

} // namespace tesserin
