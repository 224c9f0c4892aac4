// Running out of memory has one outcome wherever it happens, in a handler, the accept loop, a
// worker or the tick: the process ends at once with one line saying so and exit status 1. A
// server that limps on after a failed allocation answers errors to requests that would succeed a
// moment later, or leaves its clock or an acceptor dead behind a thread that went on.
#pragma once

namespace trelvik::platform {

// The line, without its line end.
inline constexpr char kOutOfMemoryLine[] = "Error: out of memory";

// Makes every failed allocation of this process end it as end_out_of_memory() does, instead of
// throwing std::bad_alloc; and a std::bad_alloc that still escapes a thread (one a library throws
// itself) end it the same way rather than abort with a core dump. Call once at start-up.
void end_process_on_out_of_memory();

// Writes the line to standard error and ends the process with status 1, neither allocating nor
// running destructors or exit handlers, which might need the memory there is not.
[[noreturn]] void end_out_of_memory();

}  // namespace trelvik::platform
