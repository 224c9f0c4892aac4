// How much of a reply waits in the kernel, unsent, for a peer that reads slowly.
#pragma once

#include <cstddef>

#include <boost/asio/ip/tcp.hpp>

namespace trelvik::platform {

// Keeps at most about `bytes` of written data unsent in the socket's send queue, so that a write
// completes as the peer reads rather than once a send buffer of megabytes has half drained: the
// progress of a slow reader then shows in the writes, and the kernel holds little for it. Where
// the system has no such option (Windows), the writes are already handed over piece by piece as
// they go out, and this does nothing. A failure only loses the finer steps.
void limit_unsent_bytes(boost::asio::ip::tcp::socket& socket, std::size_t bytes);

}  // namespace trelvik::platform
