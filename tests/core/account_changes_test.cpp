#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/account_changes.h"

namespace tesserin::testing {
namespace {

// Changes run in the order asked, one at a time: one that keeps its turn holds the others back
// until it ends, whether it ends by `end` or by its last turn going.
TEST(AccountChanges, OneAtATimeInTheOrderAsked)
{
    AccountChanges changes;
    std::vector<std::string> ran;
    std::optional<AccountChanges::Turn> rename;
    changes.run([&](AccountChanges::Turn turn) {
        ran.push_back("rename asked");
        rename = turn;
    });
    changes.run([&](AccountChanges::Turn) { ran.push_back("sign-out"); });
    changes.run([&](AccountChanges::Turn turn) {
        ran.push_back("second rename asked");
        rename = turn;
    });
    changes.run([&](AccountChanges::Turn) { ran.push_back("sign-in"); });
    EXPECT_EQ(ran, std::vector<std::string>{"rename asked"});
    EXPECT_TRUE(changes.under_way());

    rename->end();
    EXPECT_EQ(ran, (std::vector<std::string>{"rename asked", "sign-out", "second rename asked"}));
    EXPECT_TRUE(changes.under_way());

    // The last copy of the turn going ends it too: an answer that was never given.
    rename.reset();
    EXPECT_EQ(ran, (std::vector<std::string>{"rename asked", "sign-out", "second rename asked", "sign-in"}));
    EXPECT_FALSE(changes.under_way());
}

// A change asked by a change that is running waits for it; ending a turn twice ends it once.
TEST(AccountChanges, AskedFromWithinAChangeWaitsForIt)
{
    AccountChanges changes;
    std::vector<std::string> ran;
    changes.run([&](AccountChanges::Turn turn) {
        changes.run([&](AccountChanges::Turn) { ran.push_back("inner"); });
        ran.push_back("outer");
        turn.end();
        turn.end();
    });
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner"}));
    EXPECT_FALSE(changes.under_way());
}

// A turn that outlives the state ends nothing: what still waited is dropped, not started.
TEST(AccountChanges, ATurnOutlivingTheQueueStartsNothing)
{
    std::optional<AccountChanges::Turn> kept;
    bool started = false;
    {
        AccountChanges changes;
        changes.run([&](AccountChanges::Turn turn) { kept = turn; });
        changes.run([&](AccountChanges::Turn) { started = true; });
    }
    kept.reset();
    EXPECT_FALSE(started);
}

} // namespace
} // namespace tesserin::testing
