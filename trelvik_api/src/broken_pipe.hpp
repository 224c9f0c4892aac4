// Writing to a pipe or socket whose reader has gone.
#pragma once

namespace trelvik {

// Makes such a write fail with an error instead of ending the process: sockets then report the
// broken pipe to their caller, and a log line that cannot be written is dropped. Call once at
// start-up, before any thread starts.
void ignore_broken_pipe();

}  // namespace trelvik
