// Long computations that answer Ctrl-C.
//
// The work runs without the interpreter lock on a thread of its own, while
// the calling thread waits for it and, every 100 ms, takes the lock back
// for a moment to let Python look at its signals.  When a signal handler
// raises (KeyboardInterrupt, from Ctrl-C), the work is told to stop through
// its flag, the caller waits for it to give up (it reads the flag once per
// block) and the exception is raised: everything the work allocated is freed
// on the way out, and the next call starts afresh.
#ifndef BORVELIN_PYTHON_INTERRUPT_H
#define BORVELIN_PYTHON_INTERRUPT_H

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <gorvo/threads.h>

namespace borvelin::python {

namespace py = pybind11;

// Runs work(stop), a callable taking `std::atomic<bool>&`, with the lock
// released; called with the lock held.  Small work (`large` false) runs on
// this thread, where starting a thread would cost more than the work, as it
// does when no thread can be started.  Raises the signal handler's
// exception, or rethrows the work's own.
template <typename Work>
void run_interruptibly(Work&& work, bool large)
{
    std::atomic<bool> stop{false};
    bool interrupted = false;
    std::exception_ptr error;
    {
        py::gil_scoped_release unlocked;
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::thread worker;
        // No thread to spare: run here, without looking at signals.
        if (!large || !gorvo::start_background(worker, [&] {
                try {
                    work(stop);
                } catch (...) {
                    error = std::current_exception();
                }
                const std::lock_guard lock(mutex);
                done = true;
                finished.notify_one();
            })) {
            work(stop);
            return;
        }
        std::unique_lock lock(mutex);
        while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
            if (interrupted)
                continue;
            lock.unlock();
            {
                py::gil_scoped_acquire locked;
                interrupted = PyErr_CheckSignals() != 0;
            }
            if (interrupted)
                stop.store(true, std::memory_order_relaxed);
            lock.lock();
        }
        lock.unlock();
        worker.join();
    }
    if (interrupted)
        throw py::error_already_set();
    if (error)
        std::rethrow_exception(error);
}

}  // namespace borvelin::python

#endif
