// Reads the page's live regions out to screen readers from the host's side.
//
// WebKitGTK reports no change of a live region to AT-SPI, and Orca 43's script for it has
// no live-region support either, so a polite announcement in the page is never heard in
// the window. A user script in the relay world watches the page's live regions
// (aria-live, role status, alert or log) and hands each new text to the host, which sets
// it on an invisible label of role "notification" laid over the web view and shows it
// again: Orca speaks a notification that becomes showing ("notification <text>") and
// keeps it in its notification list.
//
// A text whose node (or an ancestor inside the region) carries data-announce="focused"
// is said only while the window is the active one; the others always.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace varko::shell::gtk {

inline constexpr const char* kAnnounceHandlerName = "varkoAnnounce";

// The relay world's script that watches the live regions; injected at document start in
// the top frame of our own page.
extern const char* const kLiveRegionScript;

class Announcer {
 public:
  // Lays the label over overlay, the window's child that holds the web view.
  Announcer(GtkWindow* window, GtkOverlay* overlay);
  ~Announcer();
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;

  // Starts listening on content for the relay's messages (in the world named relayWorld)
  // of view's page; the window builds a new view after a rest, so this is called again
  // for each, and detach() before its view goes.
  void attach(WebKitWebView* view, WebKitUserContentManager* content, const char* relayWorld);
  void detach();

  // Says text now, or only while the window is active when onlyWhileFocused.
  void say(std::string_view text, bool onlyWhileFocused);

 private:
  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);

  GtkWindow* window_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* label_;
  WebKitUserContentManager* content_ = nullptr;
};

}  // namespace varko::shell::gtk
