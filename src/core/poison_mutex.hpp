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
        // Takes the lock only if it is free now; see owns_lock().
        Guard(PoisonMutex& m, std::try_to_lock_t)
            : mutex_(m), lock_(m.mutex_, std::try_to_lock), exceptions_(std::uncaught_exceptions()) {}
        ~Guard() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) mutex_.poisoned_ = true;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        bool owns_lock() const { return lock_.owns_lock(); }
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
