// Every thread the programs start, and how each ends. Libraries' own threads (GLib's,
// WebKit's, libcurl's resolver) are theirs and not listed. No declarations: this file is
// the map a reader checks before adding a thread, and the place to list the new one.
//
// Started by the Runtime (runtime/runtime.h), in every program:
//   refresh task       poll(): refreshes and hands each snapshot on. Ends in
//                      Runtime::stop() (its stop token), which joins it.
//   stream follower    started by poll() for Board::watch(): holds the change stream open.
//                      Ends with poll(): the stop token aborts its connection; joined there.
//   system watcher     system::SystemEvents: logind's sleep signal and GIO's network monitor
//                      on a GLib context of its own. Ends in Runtime::stop(): a flag and a
//                      context wake-up, then joined.
//   call workers       bridge::Executor: up to 2 on the local lane and 4 on the service lane,
//                      started as calls arrive. End in Runtime::stop(): joined when they
//                      finish within the grace (2 s); otherwise abandoned, and the program
//                      ends at once with bridge::quitAbandoning (no destructors run).
//
// Started on demand by the Board:
//   hook-log helper    the second core of a large hook-log scan (core/hook_log.cc), one per
//                      kept hook log. Ends with the log (a stop flag, then joined).
//
// The desktop program (src/app, src/shell):
//   main thread        GTK's main loop; the only thread that touches GTK.
//   started handler    the application-started handler (shell/gtk/application.cc): asks for
//                      notification permission, then starts the Runtime. Joined before the
//                      application's services stop.
//   quit signal        app::QuitOnSignal: turns SIGTERM and SIGINT into a quit. Ends when
//                      destroyed (its pipe closes); joined.
//   pause watcher      the settings store's wait for the end of a notification pause. Ends
//                      in stopWatching() (its stop token); joined.
//
// varko-web (src/web):
//   main thread        waits for SIGINT or SIGTERM (sigwait), then closes the server, stops
//                      the Runtime (whose call workers run the page's calls) and the server.
//   reactor            the server's poll loop: accepts, reads heads, serves files, hands
//                      calls to the dispatcher, writes replies. Ends in WebServer::stop();
//                      joined.
//   stream workers     a bounded pool (web/server.h) for open event streams. End in
//                      WebServer::stop(): closed streams end at their next wake-up; joined.
//
// varko-status (src/status):
//   main thread        waits for SIGINT, SIGTERM (sigwait: then stops the Runtime) or
//                      SIGUSR1 (a fresh start); prints from the refresh task and the watch.
//   settings watch     status::SettingsWatch: inotify on the settings folder, and the end of
//                      a pause. Ends when destroyed (an eventfd wakes its poll); joined.
//   (no call workers: it makes no page calls)
#pragma once
