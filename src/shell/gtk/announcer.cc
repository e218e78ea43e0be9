#include "shell/gtk/announcer.h"

#include <string>

namespace varko::shell::gtk {

// Texts are collected per batch of DOM changes: a region that changed (or appeared with
// text) is said once, with its text as it is now; a node added to a region that keeps its
// older nodes (a log) says only what was added. Regions present when the page loads say
// nothing, as in a browser.
const char* const kLiveRegionScript = R"JS((() => {
  'use strict';
  if (location.protocol !== 'varko:' || window.top !== window) return;
  const handler = window.webkit.messageHandlers.varkoAnnounce;
  const LIVE = '[aria-live]:not([aria-live="off"]), [role="status"], [role="alert"], [role="log"]';
  const MOST = 500;
  const words = (node) => (node.textContent || '').replace(/\s+/g, ' ').trim();
  const focusedOnly = (node, region) => {
    for (let el = node; el; el = el.parentElement) {
      if (el.nodeType === 1 && el.getAttribute('data-announce') === 'focused') return true;
      if (el === region) break;
    }
    return false;
  };
  const hidden = (el) => !!el.closest('[aria-hidden="true"]');
  const start = () => {
    new MutationObserver((records) => {
      const said = [];
      const seen = new Set();
      const sayRegion = (region, from) => {
        if (seen.has(region) || hidden(region)) return;
        seen.add(region);
        const text = words(region);
        if (text) said.push({ text, focused: focusedOnly(from, region) });
      };
      for (const r of records) {
        const target = r.target.nodeType === 1 ? r.target : r.target.parentElement;
        if (!target) continue;
        const region = target.closest(LIVE);
        if (region) {
          if (r.type === 'childList' && region.getAttribute('role') === 'log') {
            for (const n of r.addedNodes) {
              const text = words(n);
              if (text) said.push({ text, focused: focusedOnly(n, region) });
            }
          } else if (r.type === 'characterData' || r.addedNodes.length > 0) {
            sayRegion(region, r.addedNodes[0] || r.target);
          }
          continue;
        }
        for (const n of r.addedNodes) {
          if (n.nodeType !== 1) continue;
          if (n.matches(LIVE)) sayRegion(n, n);
          for (const inner of n.querySelectorAll(LIVE)) sayRegion(inner, inner);
        }
      }
      for (const s of said) {
        try {
          handler.postMessage({ text: s.text.slice(0, MOST), focused: s.focused });
        } catch (_) {}
      }
    }).observe(document.documentElement, { childList: true, subtree: true, characterData: true });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
})();)JS";

Announcer::Announcer(GtkWindow* window, GtkOverlay* overlay) : window_(window) {
  // Drawn nowhere (fully transparent, clicks pass through) but mapped, so that showing it
  // is an event a screen reader hears.
  label_ = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label_), 60);
  gtk_widget_set_halign(label_, GTK_ALIGN_START);
  gtk_widget_set_valign(label_, GTK_ALIGN_END);
  gtk_widget_set_opacity(label_, 0.0);
  gtk_widget_set_can_focus(label_, FALSE);
  gtk_widget_set_no_show_all(label_, TRUE);
  atk_object_set_role(gtk_widget_get_accessible(label_), ATK_ROLE_NOTIFICATION);
  gtk_overlay_add_overlay(overlay, label_);
  gtk_overlay_set_overlay_pass_through(overlay, label_, TRUE);
}

Announcer::~Announcer() { detach(); }

void Announcer::attach(WebKitWebView* view, WebKitUserContentManager* content, const char* relayWorld) {
  detach();
  view_ = view;
  content_ = content;
  std::string signal = std::string("script-message-received::") + kAnnounceHandlerName;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(onMessage), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content_, kAnnounceHandlerName, relayWorld);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kLiveRegionScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      relayWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

void Announcer::detach() {
  if (content_) g_signal_handlers_disconnect_by_data(content_, this);
  content_ = nullptr;
  view_ = nullptr;
}

void Announcer::say(std::string_view text, bool onlyWhileFocused) {
  if (text.empty() || (onlyWhileFocused && !gtk_window_is_active(window_))) return;
  // Hidden and shown again, so the same words said twice are heard twice.
  gtk_widget_hide(label_);
  gtk_label_set_text(GTK_LABEL(label_), std::string(text).c_str());
  gtk_widget_show(label_);
}

void Announcer::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* self = static_cast<Announcer*>(data);
  if (!self->view_) return;
  // Our own page only: the script is injected nowhere else, and navigation stays there.
  const char* uri = webkit_web_view_get_uri(self->view_);
  if (!uri || !g_str_has_prefix(uri, "varko://app/")) return;
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_object(value)) return;
  JSCValue* text = jsc_value_object_get_property(value, "text");
  JSCValue* focused = jsc_value_object_get_property(value, "focused");
  if (jsc_value_is_string(text)) {
    char* s = jsc_value_to_string(text);
    self->say(s, jsc_value_to_boolean(focused));
    g_free(s);
  }
  g_object_unref(text);
  g_object_unref(focused);
}

}  // namespace varko::shell::gtk
