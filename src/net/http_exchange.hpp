#pragma once
// What the HTTP client shares between its transports: the request as it goes on the wire and
// the answer's head as the caller sees it. Each operating system's transport defines
// fetchStream; fetch is built on it once.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional/optional.hpp>

#include "net/http_client.hpp"

namespace kov::net {

using OutgoingRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The request for `url`: the method checked, Host, User-Agent, the caller's headers, and the
// body with its length (always for POST and PUT).
Result<OutgoingRequest> makeRequest(const Url& url, const ClientRequest& request);

// The head handed to the caller: the status, the header names lower-cased, the declared length.
StreamHead makeHead(const boost::beast::http::response_header<>& header,
                    const boost::optional<std::uint64_t>& contentLength);

}  // namespace kov::net
