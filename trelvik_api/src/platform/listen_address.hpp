// How a listening socket claims its address.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace trelvik::platform {

// Lets a restarted server bind at once over connections of its predecessor that linger in
// TIME_WAIT, while a port that another socket listens on stays refused. POSIX's SO_REUSEADDR
// does exactly that; Windows' SO_REUSEADDR would let the bind take over a port in use, so there
// the address is claimed exclusively instead.
void claim_listen_address(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

}  // namespace trelvik::platform
