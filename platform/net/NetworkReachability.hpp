#pragma once

#include <cstdint>
#include <mutex>

namespace platform {

// Whether the network can be reached, as the desktop tells it (in the program
// an adapter over Qt's network information reports; tests report their own).
// A change is posted on NotificationCenter::defaultCenter() as
// kNetworkReachabilityDidChangeNotification, on the reporter's thread, with
// the old and the new status in the user info (kPreviousStatusKey,
// kStatusKey, both a Status). Without a reporter the status stays unknown
// and nothing is posted. Any thread.
class NetworkReachability {
  public:
    // Ordered from worst to best; unknown is what is known before any report.
    enum class Status : int32_t { unknown, disconnected, local, site, online };
    static constexpr const char* kDidChangeNotification = "TervoloNetworkReachabilityDidChangeNotification";
    static constexpr const char* kPreviousStatusKey = "previous";
    static constexpr const char* kStatusKey = "status";

    static NetworkReachability& shared();

    Status status() const;
    // Takes the new status; posts the change when it differs from the last one.
    void report(Status status);
    // Whether going from `previous` to `status` may make reachable what was
    // not: some network now, and a better one than before.
    static bool becameReachable(Status previous, Status status);

  private:
    mutable std::mutex mutex_;
    Status status_ = Status::unknown;
};

}  // namespace platform
