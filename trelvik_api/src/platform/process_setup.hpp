// Process-wide settings the server makes at start, each in the form its system offers.
#pragma once

#include <cstdint>

namespace trelvik::platform {

// Sets an environment variable of this process, replacing any value it had.
void set_environment_variable(const char* name, const char* value);

// Makes every large block (a request body being decoded, a reply body) a mapping of its own that
// goes back to the system as soon as it is freed. By default glibc raises that threshold to the
// largest block freed so far, after which blocks of a 10 MB reply land in heaps it seldom
// shrinks, and the peak of a load stays with the process long after the load is gone. The
// Windows heap already returns large blocks. Call once at start-up, before any thread starts.
void return_large_blocks_to_system();

// Keeps the allocator's reservations of address space within a share of `address_space_limit`
// (0: no limit, nothing changes). glibc reserves 64 MB of address space for each heap it adds
// for a thread, up to eight per core, which under a limit of 1 GB alone could leave nothing for
// the data. Windows reserves no such room. Call once at start-up, before any thread starts.
void bound_allocator_reservations(std::uint64_t address_space_limit);

// A write to a connection the peer has closed must come back as an error, not end the process.
// Windows has no such signal; its sockets always report the error.
void ignore_broken_pipe();

}  // namespace trelvik::platform
