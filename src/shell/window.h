// The board window: one webview window showing the embedded page.
//
// Created hidden by Application::createWindow and never destroyed while the application
// runs, so it keeps its size and position while hidden, and its page until that rests
// (WindowSettings::restAfterSeconds). All members except emit() and name() must be called
// on the main thread.
//
// Screen readers: the page's live regions (aria-live, role status, alert or log) are read
// out by the window itself where the web engine does not report them (the GTK backend),
// once each time their text changes. A text whose node carries data-announce="focused"
// is read only while the window is the active one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varko::shell {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowSettings {
  std::string name;   // the shell's handle, e.g. "board"
  std::string title;  // e.g. "Varko"
  int width = 920;
  int height = 660;
  int minWidth = 640;
  int minHeight = 440;
  std::string startPath = "/";  // a path of the embedded page set
  Color background{6, 7, 10, 255};
  std::string_view iconPng;  // PNG bytes with static storage; empty: no per-window icon
  bool hidden = true;
  // Once hidden this long, the page rests: its processes end and the window keeps only
  // what the page needs to come back as it was, which it does when the window shows.
  // 0: never. VARKO_REST_SECONDS, when set to a whole number, wins (for tests).
  int restAfterSeconds = 60;
  // Host events whose latest is handed again to every new document of the page (after a
  // rest or a crash), e.g. the board, so that it never has to ask for it.
  std::vector<std::string> replayOnLoad;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& name() const = 0;
  virtual void show() = 0;   // at the size and position it had when last hidden
  virtual void hide() = 0;
  virtual void focus() = 0;  // raise and give keyboard focus
  virtual void center() = 0; // centre on its monitor's work area
  virtual bool visible() const = 0;
  // A hidden window whose page rests starts the page again, still hidden, because a show
  // is likely soon; not shown after all, it rests again after the delay. Otherwise nothing.
  virtual void prepare() = 0;

  // Runs when the user asks to close the window (close button, window manager), before it
  // closes. Return true to cancel the close. Runs on the main thread. Quitting the
  // application does not call it.
  virtual void setClosingHook(std::function<bool()> hook) = 0;

  // Delivers a host event to the page; see emitScript. Any thread; queued to the main
  // thread. Returns false (and sends nothing) when payloadJson is not one JSON value.
  virtual bool emit(std::string_view event, std::string_view payloadJson) = 0;
};

}  // namespace varko::shell
