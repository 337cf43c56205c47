// A stop asked for once reaches every listener once, also one that comes
// later, and none whose subscription has ended.
#include <gtest/gtest.h>

#include <thread>

#include "host/engine/stop_token.h"

namespace {

using kelomr::StopToken;

TEST(StopToken, EveryListenerHearsOneStopOnce) {
    StopToken token;
    int early = 0;
    int ended = 0;
    StopToken::Subscription first = token.OnStop([&early] { ++early; });
    {
        StopToken::Subscription gone = StopToken(token).OnStop([&ended] { ++ended; });
    }
    EXPECT_FALSE(token.StopRequested());
    // A copy on another thread asks; the original hears it.
    std::thread asker([copy = token] { copy.RequestStop(); });
    asker.join();
    token.RequestStop();
    EXPECT_TRUE(token.StopRequested());
    EXPECT_EQ(early, 1);
    EXPECT_EQ(ended, 0) << "a subscription that ended hears nothing";
    int late = 0;
    StopToken::Subscription second = token.OnStop([&late] { ++late; });
    EXPECT_EQ(late, 1) << "told at once when the stop came before";
    EXPECT_FALSE(StopToken().StopRequested()) << "a new token is a new state";
}

} // namespace
