// The widget runtime page.
#include "widget_page.hpp"

namespace vantro::desktop {
namespace {

// The page as one literal: a function holding it would count its every line as code.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; font-src data:; media-src data: blob:; connect-src 'none'; object-src 'none'; frame-src 'none'; worker-src blob:; form-action 'none'; base-uri 'none'">
<title>widget</title>
<style>
:root {
  --fg: #c1c4c7;
  --fg-muted: #7d8084;
  --line: #2e2e33;
  --surface: #1a1a1d;
  --accent: #84b8a8;
  --font-ui: -apple-system, BlinkMacSystemFont, Inter, system-ui, sans-serif;
  --font-mono: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace;
  font-family: var(--font-ui);
}
*, *::before, *::after { box-sizing: border-box; }
html, body { margin: 0; min-height: 100%; background: transparent; color: var(--fg); }
body { padding: 16px; overflow: auto; }
button, input, select, textarea { font: inherit; }
a { color: var(--accent); }
#vantroWidgetError {
  margin: 0 0 12px;
  padding: 10px 12px;
  border-radius: 6px;
  background: rgba(217, 125, 107, 0.14);
  color: #d97d6b;
  white-space: pre-wrap;
  font-family: var(--font-mono);
  font-size: 12px;
}
</style>
<script>
(() => {
  const report = (message) => {
    if (document.getElementById("vantroWidgetError")) return;
    const banner = document.createElement("pre");
    banner.id = "vantroWidgetError";
    banner.setAttribute("role", "alert");
    banner.textContent = "Widget script error: " + message;
    const host = document.body || document.documentElement;
    host.insertBefore(banner, host.firstChild);
  };
  window.addEventListener("error", (event) => {
    report(event.message || String(event.error));
  });
  window.addEventListener("unhandledrejection", (event) => {
    report(String(event.reason));
  });
  document.addEventListener("contextmenu", (event) => event.preventDefault());

  let librariesLoaded = false;
  let widgetStyle = null;

  const runScript = (code, label) => {
    const script = document.createElement("script");
    script.text = label ? code + "\n//# sourceURL=" + label : code;
    document.body.appendChild(script);
    script.remove();
  };

  const render = (data) => {
    const root = document.documentElement;
    root.style.colorScheme = data.theme.scheme;
    for (const [name, value] of Object.entries(data.theme.vars)) root.style.setProperty(name, value);
    if (widgetStyle) widgetStyle.remove();
    widgetStyle = document.createElement("style");
    widgetStyle.textContent = data.css || "";
    document.head.appendChild(widgetStyle);
    document.body.replaceChildren();
    if (!librariesLoaded) {
      librariesLoaded = true;
      for (const library of data.libraries) runScript(library.source, "vantro-widget-" + library.name + ".js");
    }
    if (typeof window.Chart === "object" || typeof window.Chart === "function") {
      const style = getComputedStyle(root);
      const muted = style.getPropertyValue("--fg-muted").trim();
      const line = style.getPropertyValue("--line").trim();
      const font = style.getPropertyValue("--font-ui").trim();
      if (muted) window.Chart.defaults.color = muted;
      if (line) window.Chart.defaults.borderColor = line;
      if (font) window.Chart.defaults.font.family = font;
    }
    const container = document.createElement("div");
    container.innerHTML = data.html || "";
    const scripts = Array.from(container.querySelectorAll("script"));
    for (const script of scripts) script.remove();
    while (container.firstChild) document.body.appendChild(container.firstChild);
    for (const script of scripts) runScript(script.textContent || "", "vantro-widget-markup.js");
    if (data.javascript) runScript(data.javascript, "vantro-widget.js");
  };

  window.addEventListener("message", (event) => {
    if (event.source !== window.parent) return;
    const data = event.data;
    if (!data || typeof data !== "object" || data.kind !== "vantro:widget" || data.version !== 1) return;
    try {
      render(data);
    } catch (error) {
      report(error instanceof Error ? error.message : String(error));
    }
  });
})();
</script>
</head>
<body>
</body>
</html>
)HTML";

}  // namespace

std::string_view widget_page() { return kPage; }

}  // namespace vantro::desktop
