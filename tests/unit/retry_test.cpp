// Bounded waits on a fake clock: the schedule of attempts, the deadline, and
// attempts that take time of their own.
#include <gtest/gtest.h>

#include <vector>

#include "bitbucket/resources/plugins/waits.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace retry_test {

using namespace std::chrono_literals;
using bitbucket::resources::plugins::RetryClock;
using bitbucket::resources::plugins::RetrySchedule;
using bitbucket::resources::plugins::retryWithin;
using std::chrono::milliseconds;

// Time moves only when the wait sleeps or an attempt says it took time.
struct FakeClock {
    milliseconds now{7000};  // any origin
    std::vector<milliseconds> sleeps;
    RetryClock clock() {
        return {[this] { return now; }, [this](milliseconds d, const terraform::StopContext*) {
                    sleeps.push_back(d);
                    now += d;
                }};
    }
};

TEST(Retry, AThirtySecondInstallationIsSeenAtThirtyFiveAndAHalfSeconds) {
    FakeClock fake;
    const milliseconds start = fake.now;
    std::vector<long long> attempts;
    auto done = retryWithin(RetrySchedule{}, fake.clock(), nullptr, "Waiting...", [&]() -> std::expected<void, std::string> {
        attempts.push_back((fake.now - start).count());
        if (fake.now - start < 30s) return std::unexpected("not yet");
        return {};
    });
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(attempts, (std::vector<long long>{0, 500, 1500, 3500, 7500, 15500, 25500, 35500}));
}

TEST(Retry, DeadlineEndsTheWaitWithItsMessage) {
    FakeClock fake;
    const milliseconds start = fake.now;
    std::vector<long long> attempts;
    auto done = retryWithin(RetrySchedule{}, fake.clock(), nullptr, "Waiting for plugin updates to finish...",
                            [&]() -> std::expected<void, std::string> {
                                attempts.push_back((fake.now - start).count());
                                return std::unexpected("API Error: 500 /x ");
                            });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Waiting for plugin updates to finish...");
    // 0 .. 25.5 s as above, then every 10 s up to 115.5 s; the last pause is
    // cut at the deadline and no attempt follows it.
    std::vector<long long> expected = {0, 500, 1500, 3500, 7500, 15500};
    for (long long t = 25500; t < 120000; t += 10000) expected.push_back(t);
    EXPECT_EQ(attempts, expected);
    EXPECT_EQ((fake.now - start).count(), 120000);
    EXPECT_EQ(fake.sleeps.back(), 4500ms);
}

// The pauses run between attempts, so slow attempts stretch the schedule; an
// attempt that ends after the deadline still counts when it succeeds, and one
// that fails there ends the wait at once.
TEST(Retry, SlowAttempts) {
    for (bool lastSucceeds : {true, false}) {
        SCOPED_TRACE(lastSucceeds ? "succeeds late" : "fails late");
        FakeClock fake;
        const milliseconds start = fake.now;
        int calls = 0;
        auto done = retryWithin(RetrySchedule{}, fake.clock(), nullptr, "Waiting...", [&]() -> std::expected<void, std::string> {
            ++calls;
            fake.now += 50s;
            if (calls == 3 && lastSucceeds) return {};
            return std::unexpected("slow");
        });
        // Attempts at 0, 50.5 and 101.5 s; the third ends at 151.5 s.
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(bool(done), lastSucceeds);
        EXPECT_EQ(fake.sleeps, (std::vector<milliseconds>{500ms, 1000ms}));
        EXPECT_EQ((fake.now - start).count(), 151500);
    }
}

TEST(Retry, FirstAttemptThatSucceedsNeverSleeps) {
    FakeClock fake;
    EXPECT_TRUE(retryWithin(RetrySchedule{}, fake.clock(), nullptr, "Waiting...", [] { return std::expected<void, std::string>{}; }));
    EXPECT_TRUE(fake.sleeps.empty());
}

}  // namespace retry_test
