// Worker threads started as far as the system allows.  A system that cannot
// start another thread (std::system_error from std::thread: a process limit,
// memory for its stack) leaves the work to the threads already running, down
// to the calling thread alone; nothing is lost and no result changes, since
// every job handed to the workers is shared out by the workers themselves.
#pragma once

#include <functional>
#include <thread>

namespace facetgrade::optics {

// Starts a thread that runs `work`.  Empty: std::thread.  A test puts in one
// that fails after a number of threads.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// Runs work(0) on the calling thread and work(1) ... work(wanted - 1) on
// threads of their own, as many of them as can be started (the first
// thread that cannot be started ends the starting).  Returns how many
// workers ran, at least 1.  Every started thread is joined before it
// returns, also when a worker throws; the first exception in worker order is
// rethrown then.  With an empty `start` and a current thread pool
// (model/thread_pool.hpp), the pool's free threads are the workers.
int runWorkers(int wanted, const std::function<void(int)>& work, const ThreadStarter& start = {});

}  // namespace facetgrade::optics
