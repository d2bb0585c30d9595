#include "window/background.h"

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <system_error>
#include <thread>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

namespace arcela::window::background {

namespace {

// Set once the event loop has ended; read by workers that wait to hand over.
std::atomic<bool> closing{false};

// The rest is the window thread's own.
std::list<std::thread> jobs;
// Jobs that show the wait cursor, and the window that shows it.
int busy = 0;
Fl_Window* waiting = nullptr;

void start_waiting(Fl_Widget* over) {
  if (!over) return;
  if (busy++ > 0) return;
  waiting = over->as_window() ? over->as_window() : over->top_window();
  if (waiting) waiting->cursor(FL_CURSOR_WAIT);
}

void stop_waiting(bool waited) {
  if (!waited || --busy > 0 || !waiting) return;
  // The widget under the pointer sets its own cursor again when the pointer moves.
  waiting->cursor(FL_CURSOR_DEFAULT);
  waiting = nullptr;
}

void deliver(void* data) {
  std::unique_ptr<Done> fn(static_cast<Done*>(data));
  if (!closing) (*fn)();
}

}  // namespace

void post(Done fn) {
  auto* data = new Done(std::move(fn));
  // The loop takes a bounded number of hand-overs at a time: when it is
  // behind, wait for it, unless it has ended.
  while (Fl::awake(deliver, data) != 0) {
    if (closing) {
      delete data;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void run(Fl_Widget* wait_over, std::function<Done()> work) {
  start_waiting(wait_over);
  bool waited = wait_over != nullptr;
  auto job = jobs.emplace(jobs.end());
  // The thread's last act is to hand its result over; by the time that
  // runs here, the thread is ending, so joining it costs nothing.
  auto finished = [job, waited](Done done) {
    return [job, waited, done = std::move(done)] {
      job->join();
      jobs.erase(job);
      stop_waiting(waited);
      done();
    };
  };
  try {
    *job = std::thread([work, finished] { post(finished(work())); });
  } catch (const std::system_error&) {
    jobs.erase(job);
    Done done = work();
    stop_waiting(waited);
    done();
  }
}

void finish() {
  closing = true;
  for (std::thread& job : jobs) job.join();
  jobs.clear();
  // Frees what the ended jobs handed over; none of it runs.
  Fl::check();
}

}  // namespace arcela::window::background
