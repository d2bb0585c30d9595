// Work that takes a while (a key pair, an unwrapping, a verification) runs
// on a thread of its own, so the window keeps repainting and answering.
// Widgets are touched only on the window's thread: a job hands its result
// back through Fl::awake, and that part runs in the event loop.
#pragma once

#include <functional>

#include <FL/Fl_Widget.H>

namespace arcela::window::background {

/// What a job gives back: the part that runs on the window's thread.
using Done = std::function<void()>;

/// Runs `work` on a thread of its own, then the function it returns on the
/// window's thread. The window of `wait_over`, when given, shows the wait
/// cursor until then. Without a thread to be had, `work` runs here and now.
void run(Fl_Widget* wait_over, std::function<Done()> work);

/// Hands `fn` to the window's thread from any thread; it runs in the event
/// loop, in the order handed. For news along the way (a counter).
void post(Done fn);

/// Once the event loop has ended: waits for the jobs still running. What
/// they hand back no longer runs, since the widgets may be gone.
void finish();

}  // namespace arcela::window::background
