#include "platform/memory_release.h"

namespace tesserin {

void release_free_memory() {}

} // namespace tesserin
