/*
 * Instantiates the steady-timer give-way once, for the header's extern template declaration.
 */
#include "http/give_way.hpp"

namespace trelvik::http {

template class BasicGiveWay<boost::asio::steady_timer>;

}  // namespace trelvik::http
