/*
 * Builds two texts from the values of a run: a script that calls the generated page function, and
 * an HTML page complete in itself. Strings enter the script through Literal and flags through
 * Word, while the HTML gets its flag and optional button by placeholder replacement. Nothing is
 * kept between calls.
 */
#include "launcher/src/window/launcher_scripts.h"

#include <nlohmann/json.hpp>

#include "launcher/src/window/launcher_page_js_gen.h"

namespace launcher {
namespace {

// Our markup around the fixed texts, colours, buttons and requests; the two placeholders are
// filled per run.
constexpr std::string_view kOfflinePage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Quillane</title><style>
html,body{margin:0;height:100%;overflow:hidden;background:#0b0c0d;color:#f3efe4;
font-family:"Segoe UI",system-ui,-apple-system,"Helvetica Neue",Arial,sans-serif;user-select:none}
body{display:flex;flex-direction:column;align-items:center;justify-content:center}
h1{margin:0 0 8px;font-weight:600}p{margin:0 0 24px;opacity:.8}
button{margin:0 6px;padding:8px 24px;border:1px solid #f3efe4;border-radius:4px;
background:none;color:#f3efe4;font:inherit;cursor:pointer}
button:hover{background:#f3efe4;color:#0b0c0d}
</style></head><body><h1>Servers unreachable</h1><p>Check your connection, then try again.</p>
<div><button onclick="p('retry')">Retry</button>__PLAY__<button onclick="p('close')">Quit</button></div>
<script>const FS=__FS__;function p(op){const m={op:op};if(op==='play'){m.mode=FS?'full':'win';m.safe=0}
window.chrome.webview.postMessage(m)}</script></body></html>
)html";

constexpr std::string_view kPlayButton = R"html(<button onclick="p('play')">Play</button>)html";

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // expanded again. `from` must not be empty, or the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A JavaScript string literal: JSON's, with everything outside ASCII escaped.
std::string Literal(std::string_view text) {
  // Invalid UTF-8 becomes U+FFFD instead of making dump throw, and the indent of -1 keeps the
  // literal on one line.
  return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string_view Word(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string launcher_init_script(std::string_view allowed_origin, std::string_view version,
                                 bool fullscreen, bool nc, bool boot) {
  // The parentheses make the function text an expression that is called at once. The arguments are
  // positional, so their order must match the function's parameters.
  std::string script = "(";
  script += js::kLauncherPageJs;
  script += ")(" + Literal(allowed_origin) + ", " + Literal(version) + ", ";
  script += Word(fullscreen);
  script += ", ";
  script += Word(nc);
  script += ", ";
  script += Word(boot);
  script += ");\n";
  return script;
}

std::string OfflinePage(bool fullscreen, bool boot) {
  std::string page = ReplaceAll(std::string(kOfflinePage), "__FS__", Word(fullscreen));
  // In a boot run the empty replacement removes the placeholder, leaving Retry and Quit.
  return ReplaceAll(std::move(page), "__PLAY__", boot ? "" : kPlayButton);
}

}  // namespace launcher
