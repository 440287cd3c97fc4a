#pragma once
// A mutex that remembers when a holder left by an exception instead of a
// normal return, so later users learn the guarded state may be half-written.

#include <exception>
#include <mutex>

namespace elvora {

class PoisonMutex {
public:
    class Guard {
    public:
        explicit Guard(PoisonMutex& m) : mutex_(m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_) mutex_.poisoned_ = true;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        bool poisoned() const { return mutex_.poisoned_; }

    private:
        PoisonMutex& mutex_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

private:
    std::mutex mutex_;
    bool poisoned_ = false;
};

}  // namespace elvora
