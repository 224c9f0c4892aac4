/*
 * Sets TCP_NOTSENT_LOWAT on the socket where the system headers define it, and otherwise only
 * discards its arguments.
 */
#include "platform/send_queue.hpp"

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

#include <boost/asio/detail/socket_option.hpp>

namespace trelvik::platform {

void limit_unsent_bytes(boost::asio::ip::tcp::socket& socket, std::size_t bytes) {
#if defined(TCP_NOTSENT_LOWAT)
    using not_sent_low_water =
        boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>;
    boost::system::error_code ignored;
    // The option holds an int, so `bytes` has to fit in one; on an error the socket keeps its
    // earlier setting.
    socket.set_option(not_sent_low_water(static_cast<int>(bytes)), ignored);
#else
    (void)socket;
    (void)bytes;
#endif
}

}  // namespace trelvik::platform
