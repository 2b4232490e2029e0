#include "platform/memory_release.h"

#include <malloc/malloc.h>

namespace tesserin {

void release_free_memory()
{
    // Every zone gives back as much free memory as it can.
    ::malloc_zone_pressure_relief(nullptr, 0);
}

} // namespace tesserin
