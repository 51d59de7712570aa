#pragma once
// The request and response types every route shares, and small helpers to build replies.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <string>
#include <string_view>

namespace kov::net {

namespace beast = boost::beast;
namespace http = beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
// A route answers through Reply, at once or later from any thread, exactly once.
using Reply = std::function<void(Response)>;
using Handler = std::function<void(const Request&, Reply)>;

Response makeResponse(const Request& req, http::status status, std::string_view contentType,
                      std::string body);
// A plain-text reply, the body followed by a line end.
Response textResponse(const Request& req, http::status status, std::string_view text);

// The path of a request target without its query, percent-decoded; empty if undecodable.
std::string targetPath(std::string_view target);
// The raw query of a target (after '?'), empty when there is none.
std::string_view targetQuery(std::string_view target);
// The first value of a query parameter, percent-decoded ('+' is a blank).
std::string queryParam(std::string_view target, std::string_view name);
bool percentDecode(std::string_view in, std::string& out, bool plusIsSpace);

}  // namespace kov::net
