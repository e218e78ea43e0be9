// The main-thread queue's life-cycle, driven by the GTK application.
#pragma once

namespace varko::shell::gtk {

// Makes the calling thread the main thread and opens the queue.
void openMainQueue();
// Called on the main thread once the main loop has ended: later dispatchAndWait calls
// return false at once, and callers waiting now are released.
void closeMainQueue();

}  // namespace varko::shell::gtk
