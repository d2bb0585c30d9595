// How many threads the heavy steps use. Two by default, the cores every
// machine here has; ARCELA_THREADS (1 to 64) sets another number, so that a
// run on one thread can be compared with a run on several.
#pragma once

namespace arcela_core {

unsigned thread_count();

}  // namespace arcela_core
