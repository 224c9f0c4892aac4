/*
 * Turns BodyError values into text and supplies the category make_error_code pairs them with, so
 * body failures travel as ordinary error codes.
 */
#include "http/body_types.hpp"

#include <string>

namespace trelvik::http {
namespace {

class BodyErrorCategory : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "request body"; }
    std::string message(int value) const override {
        switch (static_cast<BodyError>(value)) {
            case BodyError::too_large:
                return "the body is larger than allowed";
            case BodyError::unreadable:
                return "the body cannot be decoded";
        }
        // Reached by an int that names no enumerator, such as 0.
        return "unknown body error";
    }
};

}  // namespace

const boost::system::error_category& body_error_category() {
    // Categories without an id compare by address, so every code must share this one object.
    static const BodyErrorCategory category;
    return category;
}

}  // namespace trelvik::http
