// How the C library's allocator hands memory back to the kernel.
#pragma once

namespace torvane::engine {

// Keeps freed memory in the process instead of returning it to the kernel after every large free.
// The software rasteriser allocates and frees buffers of a few hundred kilobytes for every draw call;
// with the allocator's default thresholds each of them maps or grows fresh memory and hands it back
// right after, tens of thousands of page faults a frame. Call once at start-up, before any thread
// starts. Does nothing where the C library offers no such settings.
void keep_freed_memory();

}  // namespace torvane::engine
