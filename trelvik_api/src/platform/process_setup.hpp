// Process-wide settings the server makes at start, each in the form its system offers.
#pragma once

namespace trelvik::platform {

// Sets an environment variable of this process, replacing any value it had.
void set_environment_variable(const char* name, const char* value);

// Heap settings for the server's pattern of large, short-lived replies; the Windows heap has no
// such settings and keeps its own.
void tune_allocator();

// A write to a connection the peer has closed must come back as an error, not end the process.
// Windows has no such signal; its sockets always report the error.
void ignore_broken_pipe();

}  // namespace trelvik::platform
