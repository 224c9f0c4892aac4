/*
 * Compiles the one steady_timer instantiation that the header's extern declaration tells its
 * includers to expect.
 */
#include "http/slow_replies.hpp"

namespace trelvik::http {

template class BasicSlowReplies<boost::asio::steady_timer>;

}  // namespace trelvik::http
