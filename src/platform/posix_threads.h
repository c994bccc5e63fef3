#pragma once
// Worker threads as the terminal program wants them: small stacks, so that a small address
// space still starts them all, and the terminal's signals blocked, so that their handlers
// run only on the main thread, between two of its steps.

#include <pthread.h>

#include <vector>

#include "base/thread_starter.h"

namespace centroide {

class PosixThreadStarter final : public ThreadStarter {
public:
    PosixThreadStarter() = default;
    ~PosixThreadStarter() override { joinAll(); }
    PosixThreadStarter(const PosixThreadStarter&) = delete;
    PosixThreadStarter& operator=(const PosixThreadStarter&) = delete;

    bool start(std::function<void()> work) override;
    void joinAll() override;

private:
    std::vector<pthread_t> threads_;
};

}  // namespace centroide
