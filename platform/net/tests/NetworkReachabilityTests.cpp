/*
 * Checks NetworkReachability from the outside. report() changes status() and posts
 * kDidChangeNotification through the default NotificationCenter, with the previous and the new
 * status in userInfo. A report that repeats the current status posts nothing. becameReachable is
 * checked as a plain function over a table of transitions.
 */
#include <any>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/net/NetworkReachability.hpp"

namespace {

using Status = platform::NetworkReachability::Status;

// What observers of the port see: a change once, with the old and the new status.
TEST(NetworkReachability, PostsEachChangeOnceWithTheOldAndTheNewStatus) {
    platform::NetworkReachability reachability;
    std::vector<std::pair<Status, Status>> seen;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        platform::NetworkReachability::kDidChangeNotification, nullptr,
        [&](const platform::NotificationCenter::Notification& notification) {
            seen.emplace_back(
                std::any_cast<Status>(
                    notification.userInfo.at(platform::NetworkReachability::kPreviousStatusKey)),
                std::any_cast<Status>(notification.userInfo.at(platform::NetworkReachability::kStatusKey)));
        });
    EXPECT_EQ(reachability.status(), Status::unknown);
    reachability.report(Status::disconnected);
    // The repeated disconnected report changes nothing and posts nothing, which is why expected
    // holds two pairs, not three.
    reachability.report(Status::disconnected);
    reachability.report(Status::online);
    EXPECT_EQ(reachability.status(), Status::online);
    const std::vector<std::pair<Status, Status>> expected{{Status::unknown, Status::disconnected},
                                                          {Status::disconnected, Status::online}};
    EXPECT_EQ(seen, expected);
}

TEST(NetworkReachability, BecomesReachableOnlyWhenSomeNetworkGetsBetter) {
    struct Case {
        Status previous;
        Status status;
        bool reachable;
    } cases[] = {
        {Status::disconnected, Status::online, true}, {Status::unknown, Status::online, true},
        {Status::disconnected, Status::local, true},  {Status::site, Status::online, true},
        {Status::online, Status::site, false},        {Status::online, Status::disconnected, false},
        {Status::online, Status::unknown, false},     {Status::unknown, Status::disconnected, false},
    };
    for (const auto& c : cases) {
        // Each row is traced as previous×10+status over the enum values, so a failing row shows
        // both statuses in one number.
        SCOPED_TRACE(int(c.previous) * 10 + int(c.status));
        EXPECT_EQ(platform::NetworkReachability::becameReachable(c.previous, c.status), c.reachable);
    }
}

}  // namespace
