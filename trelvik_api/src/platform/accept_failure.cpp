/*
 * Sorts accept errors into shortages and the rest, by portable codes first and then, on Windows,
 * by raw system values; a code that no list names is not a shortage.
 */
#include "platform/accept_failure.hpp"

#include <boost/asio/error.hpp>

#ifdef _WIN32
#include <winerror.h>
#endif

namespace trelvik::platform {

bool accept_lacks_resources(const boost::system::error_code& ec) {
    namespace error = boost::asio::error;
    // no_descriptors is the process's own limit (EMFILE on POSIX); the system-wide one (ENFILE) is
    // compared as a generic errc condition.
    if (ec == error::no_descriptors || ec == error::no_buffer_space || ec == error::no_memory ||
        ec == boost::system::errc::too_many_files_open_in_system ||
        ec == boost::system::errc::not_enough_memory) {
        return true;
    }
#ifdef _WIN32
    // The kernel's own shortages, which Winsock passes on as they are.
    if (ec.category() == boost::system::system_category()) {
        // The numbers carry these meanings only within the system category, hence the check before
        // the switch.
        switch (ec.value()) {
            case ERROR_NOT_ENOUGH_MEMORY:
            case ERROR_NO_SYSTEM_RESOURCES:
            case ERROR_NONPAGED_SYSTEM_RESOURCES:
            case ERROR_PAGED_SYSTEM_RESOURCES:
            case ERROR_COMMITMENT_LIMIT:
            case ERROR_TOO_MANY_OPEN_FILES:
                return true;
            default:
                break;
        }
    }
#endif
    return false;
}

}  // namespace trelvik::platform
