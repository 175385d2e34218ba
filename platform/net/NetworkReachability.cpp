/*
 * Keeps the last reported status under a mutex and posts a change notification only when a report
 * differs from it.
 */
#include "platform/net/NetworkReachability.hpp"

#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/SharedInstance.hpp"

namespace platform {

NetworkReachability& NetworkReachability::shared() {
    return SharedInstance<NetworkReachability>::get();
}

NetworkReachability::Status NetworkReachability::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void NetworkReachability::report(Status status) {
    Status previous;
    {
        std::lock_guard lock(mutex_);
        previous = status_;
        status_ = status;
    }
    // A repeated report of the same status posts nothing.
    if (previous == status) return;
    // Posted outside the lock: an observer may ask for the status.
    NotificationCenter::defaultCenter().post(kDidChangeNotification, nullptr,
                                             {{kPreviousStatusKey, previous}, {kStatusKey, status}});
}

bool NetworkReachability::becameReachable(Status previous, Status status) {
    // Relies on the enum's order. Disconnected to local is true; online to site is false; unknown
    // to disconnected is false, since it is below local.
    return status >= Status::local && status > previous;
}

}  // namespace platform
