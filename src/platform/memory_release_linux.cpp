#include "platform/memory_release.h"

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tesserin {

void release_free_memory()
{
#if defined(__GLIBC__)
    // Also returns the whole free pages inside the heap, not only its free top.
    ::malloc_trim(0);
#endif
}

} // namespace tesserin
