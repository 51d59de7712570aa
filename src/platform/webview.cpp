// The toolkit-free half of the web view: the one escaping function for text put into scripts,
// and the page side of bound functions.
#include "platform/webview.hpp"

#include <cstdio>

#include "base/text.hpp"

namespace kov::platform {

namespace {

void appendEscape(std::string& out, unsigned cp) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", cp);
  out += buf;
}

}  // namespace

std::string jsString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = text::decodeUtf8(text, i, cp);
    if (n == 0) {
      appendEscape(out, 0xFFFD);
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // '<' and '>' close neither a script element nor an HTML comment when escaped.
      case '<': case '>': case '&': case 0x2028: case 0x2029: case 0x7F: appendEscape(out, cp); break;
      default:
        if (cp < 0x20) appendEscape(out, cp);
        else out.append(text.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string bindingScript(std::string_view name) {
  // Calls are numbered per document; the native side answers through settleScript.
  const std::string n = jsString(name);
  return "(function(){var r=window.__kovRpc||(window.__kovRpc={next:1,calls:{},settle:function(id,ok,v){"
         "var c=this.calls[id];if(!c)return;delete this.calls[id];"
         "if(!ok){c.reject(new Error(v));return;}"
         "try{c.resolve(JSON.parse(v));}catch(e){c.reject(e);}}});"
         "window[" + n + "]=function(){var a=Array.prototype.slice.call(arguments);"
         "return new Promise(function(resolve,reject){var id=String(r.next++);r.calls[id]={resolve:resolve,reject:reject};"
         "window.webkit.messageHandlers.__kov__.postMessage({id:id,name:" + n + ",args:JSON.stringify(a)});});};})();";
}

std::string settleScript(std::string_view id, bool ok, std::string_view payload) {
  return "window.__kovRpc&&window.__kovRpc.settle(" + jsString(id) + "," + (ok ? "true" : "false") + "," +
         jsString(payload) + ");";
}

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
