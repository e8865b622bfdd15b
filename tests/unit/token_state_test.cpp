/*
 * Checks the wizard's token generator and comparison, and the state object that several threads
 * use at once. The state tests run real threads: one group signals completion to a waiter, another
 * writes while the test thread takes copies. Threads are joined before the locals they capture go
 * away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "setup/wizard/state.hpp"
#include "setup/wizard/token.hpp"

namespace quelvar {
namespace {

TEST(Token, Is64LowercaseHexDigitsAndNeverRepeats) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto token = generateToken();
        // Has to stop the test here, as the next lines dereference the token.
        ASSERT_TRUE(token.has_value());
        ASSERT_EQ(token->size(), 64u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Token, ComparisonIsExact) {
    EXPECT_TRUE(tokensEqual("abc123", "abc123"));
    EXPECT_FALSE(tokensEqual("abc123", "ABC123"));
    EXPECT_FALSE(tokensEqual("abc123", "abc12"));
    EXPECT_FALSE(tokensEqual("", "a"));
}

TEST(State, DoneFiresOnceFromManyTasksAndReleasesTheWaiter) {
    State state;
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        state.waitDone();
        released = true;
    });
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] { state.Done(); });
    for (auto& t : callers)
        t.join();
    // If no Done() call woke the waiter, this join would hang rather than fail.
    waiter.join();
    EXPECT_TRUE(released);
    EXPECT_TRUE(state.isDone());
    state.Done();  // a later call does nothing and returns
    state.waitDone();
}

TEST(State, ReadersGetConsistentCopies) {
    State state;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            // Both fields get the same last digit, so user0 beside pass1 would show a half-written
            // copy.
            const std::string n = std::to_string(i % 2);
            state.setCredentials("user" + n, "pass" + n);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const State::Fields copy = state.snapshot();
        // Copies taken before the first write are empty, and back() needs a character.
        if (!copy.Email.empty()) {
            EXPECT_EQ(copy.Email.back(), copy.Password.back());
        }
    }
    stop = true;
    writer.join();
}

}  // namespace
}  // namespace quelvar
