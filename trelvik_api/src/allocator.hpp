// How the process's allocator treats large blocks.
#pragma once

namespace trelvik {

// Makes every large block (a request body being decoded, a reply body) a mapping of its own that
// goes back to the system as soon as it is freed. By default the allocator raises that threshold
// to the largest block freed so far, after which blocks of a 10 MB reply land in heaps it seldom
// shrinks, and the peak of a load stays with the process long after the load is gone. Call
// once at start-up, before any thread starts.
void return_large_blocks_to_system();

}  // namespace trelvik
