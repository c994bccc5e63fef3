#pragma once
// How the search starts its worker threads. The program's own starter gives them small stacks
// and leaves the terminal's signals to the main thread; a search given none uses std::thread.

#include <functional>

namespace centroide {

class ThreadStarter {
public:
    virtual ~ThreadStarter() = default;
    /// Runs `work` on a new thread; false when the system has no thread to give.
    virtual bool start(std::function<void()> work) = 0;
    /// Waits for every thread this starter started.
    virtual void joinAll() = 0;
    /// The processors the process may run on, the most threads that can work at once; 0 when
    /// the starter cannot tell, and the search counts the machine's.
    virtual int processors() const { return 0; }
};

}  // namespace centroide
