#pragma once

namespace tervolo::app {

// Feeds the program's reachability port (platform::NetworkReachability)
// from Qt's network information (NetworkManager's backend, else GLib's
// network monitor): the status now, then every change. Where no backend
// loads, the program runs without reachability changes and says so once in
// the log. Main thread, after the application
// object exists; a second call changes nothing.
void feedNetworkReachabilityFromDesktop();

}  // namespace tervolo::app
