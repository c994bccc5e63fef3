#include "platform/posix_threads.h"

#include <csignal>
#include <memory>

namespace centroide {

namespace {

// The search keeps its data on the heap; a worker's own frames are a few kilobytes.
constexpr std::size_t kWorkerStack = 256 * 1024;

extern "C" void* runWork(void* argument) {
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    (*work)();
    return nullptr;
}

}  // namespace

bool PosixThreadStarter::start(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    threads_.reserve(threads_.size() + 1);  // once started, the thread must be recorded
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return false;
    ::pthread_attr_setstacksize(&attributes, kWorkerStack);

    // A new thread inherits the mask of the one that starts it: block the terminal's signals
    // around the start, so that not one of them can reach the worker before it runs.
    sigset_t terminalSignals, previous;
    sigemptyset(&terminalSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) {
        sigaddset(&terminalSignals, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &terminalSignals, &previous);
    pthread_t thread;
    const int failed = ::pthread_create(&thread, &attributes, runWork, owned.get());
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::pthread_attr_destroy(&attributes);
    if (failed != 0) return false;
    owned.release();  // the thread owns its work now
    threads_.push_back(thread);
    return true;
}

void PosixThreadStarter::joinAll() {
    for (const pthread_t thread : threads_) ::pthread_join(thread, nullptr);
    threads_.clear();
}

}  // namespace centroide
