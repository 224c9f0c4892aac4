// One worker's application: its route table and its application data. Each HTTP worker builds its
// own copy through the application factory, so nothing here is shared between threads.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include "http/reply_body.hpp"

namespace trelvik::http {

using Response = boost::beast::http::response<ReplyBody>;
using RequestHeader = boost::beast::http::request_header<>;
using Method = boost::beast::http::verb;

class App;

// How a route uses the request body.
enum class BodyUse {
    Ignored,  // the body is read and dropped; the handler gets an empty string
    Json,     // the body passes the JSON checks, is decoded and handed over whole
};

class RequestWaits;

// The handler gets the worker's application, the body (decoded when the route takes JSON), the
// request path, which only failure logging needs, and the way its request waits for room.
using RouteHandler = std::function<boost::asio::awaitable<Response>(
    const App&, std::string body, std::string_view path, const RequestWaits& waits)>;

struct Route {
    std::string path;
    Method method = Method::get;
    std::string name;
    BodyUse body = BodyUse::Ignored;
    RouteHandler handler;
};

class App {
  public:
    // Stores a value the handlers look up by its type; a later value of the same type replaces it.
    template <class T>
    void app_data(T value) {
        data_[std::type_index(typeid(T))] = std::make_shared<const T>(std::move(value));
    }

    // Throws std::logic_error when nothing of that type was registered: a set-up fault.
    template <class T>
    const T& data() const {
        auto it = data_.find(std::type_index(typeid(T)));
        if (it == data_.end()) throw std::logic_error("no application data of the requested type");
        return *std::any_cast<const std::shared_ptr<const T>&>(it->second);
    }

    void route(Route route) { routes_.push_back(std::move(route)); }

    // The first route whose path equals `path` exactly and whose method is `method`.
    const Route* match(Method method, std::string_view path) const;

    const std::vector<Route>& routes() const { return routes_; }

  private:
    std::unordered_map<std::type_index, std::any> data_;
    std::vector<Route> routes_;
};

using AppFactory = std::function<void(App&)>;

// The path of a request target in origin or absolute form, without its query part.
std::string_view target_path(std::string_view target);

}  // namespace trelvik::http
