// Why accepting a connection failed, in the terms the system reports it.
#pragma once

#include <boost/system/error_code.hpp>

namespace trelvik::platform {

// True when accepting failed because the process or the system lacks what a connection needs
// (descriptors, socket buffers, memory), which only time or closing connections can give back.
// Every other failure concerns the one connection it was about, such as a reset before it was
// accepted: ECONNABORTED or EPROTO on POSIX systems, and under Windows whatever its network stack
// calls it ("Unexpected network error" under Wine), so it is no reason to wait.
bool accept_lacks_resources(const boost::system::error_code& ec);

}  // namespace trelvik::platform
