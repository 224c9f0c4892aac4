/*
 * Sets one socket option chosen by platform; the acceptor must be open and not yet bound, since
 * the option governs the bind, and a failure comes back in `ec`.
 */
#include "platform/listen_address.hpp"

#include <boost/asio/detail/socket_option.hpp>

namespace trelvik::platform {

void claim_listen_address(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
#ifdef _WIN32
    using exclusive_address_use =
        boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(exclusive_address_use(true), ec);
#else
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
#endif
}

}  // namespace trelvik::platform
