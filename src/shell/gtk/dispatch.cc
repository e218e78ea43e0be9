// The main-thread queue over GLib's default main context.
#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "shell/dispatch.h"
#include "shell/gtk/main_queue.h"

namespace varko::shell {
namespace {

struct Wait {
  bool done = false;
  bool cancelled = false;
};

std::mutex mu;
std::condition_variable cv;
bool opened = false;                        // guarded by mu
bool closed = false;                        // guarded by mu
std::set<std::shared_ptr<Wait>> waiting;    // guarded by mu
std::thread::id mainThread;                 // guarded by mu

using Work = std::function<void()>;

gboolean runWork(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

void freeWork(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

namespace gtk {

void openMainQueue() {
  std::lock_guard lock(mu);
  mainThread = std::this_thread::get_id();
  opened = true;
  closed = false;
}

void closeMainQueue() {
  std::lock_guard lock(mu);
  closed = true;
  for (const auto& w : waiting) w->cancelled = true;
  cv.notify_all();
}

}  // namespace gtk

bool onMainThread() {
  std::lock_guard lock(mu);
  return mainThread == std::this_thread::get_id();
}

void dispatch(std::function<void()> fn) {
  // An idle source is queued even when called on the main thread, so dispatch never runs
  // work re-entrantly; same-priority sources run in the order they were added.
  g_idle_add_full(G_PRIORITY_DEFAULT, runWork, new Work(std::move(fn)), freeWork);
}

bool dispatchAndWait(std::function<void()> fn) {
  auto wait = std::make_shared<Wait>();
  {
    std::unique_lock lock(mu);
    // Before the application exists there is no main loop to wait for: the caller is
    // setting up, on what will become the main thread.
    if (!opened || mainThread == std::this_thread::get_id()) {
      lock.unlock();
      fn();
      return true;
    }
    if (closed) return false;
    waiting.insert(wait);
  }
  dispatch([wait, fn = std::move(fn)] {
    {
      std::lock_guard lock(mu);
      if (wait->cancelled) return;
    }
    fn();
    std::lock_guard lock(mu);
    wait->done = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return wait->done || wait->cancelled; });
  waiting.erase(wait);
  return wait->done;
}

}  // namespace varko::shell
