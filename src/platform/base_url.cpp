// A base address for HTML that a web view shows without an address of its own.
#include "base/text.hpp"
#include "platform/webview.hpp"

namespace kov::platform {

namespace {

std::string htmlAttribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Where the opening tag `name` (as in "<head") ends, just past its '>'; npos when it is absent.
std::size_t afterTag(std::string_view html, std::string_view name) {
  for (std::size_t at = 0; at + name.size() <= html.size(); ++at) {
    if (!text::startsWithIgnoreCase(html.substr(at), name)) continue;
    const std::size_t next = at + name.size();
    // "<header" is not "<head".
    if (next < html.size() && html[next] != '>' && html[next] != ' ' && html[next] != '\t' && html[next] != '\n' &&
        html[next] != '\r')
      continue;
    const std::size_t close = html.find('>', next);
    return close == std::string_view::npos ? close : close + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string withBaseUrl(std::string_view html, std::string_view baseUrl) {
  if (baseUrl.empty()) return std::string(html);
  const std::string base = "<base href=\"" + htmlAttribute(baseUrl) + "\">";
  // Inside the head if there is one; never before a doctype, which would put the page in quirks mode.
  std::size_t at = afterTag(html, "<head");
  if (at == std::string_view::npos) at = afterTag(html, "<!doctype");
  if (at == std::string_view::npos) at = 0;
  std::string out(html.substr(0, at));
  out += base;
  out += html.substr(at);
  return out;
}

}  // namespace kov::platform
