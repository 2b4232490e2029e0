#pragma once

namespace tesserin {

// Hands the allocator's free memory back to the system. The C library keeps the pages of freed
// blocks (a burst of messages, a closed window's pixels) and gives them back only from the top of
// its heap, so after a burst most of them would stay counted to the program. Costs a walk over
// the free blocks (a few milliseconds); does nothing where the allocator offers no such call.
void release_free_memory();

} // namespace tesserin
