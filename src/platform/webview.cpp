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

}  // namespace kov::platform
