// The generated initial passwords of user accounts: exact length, only
// characters of the alphabet, every position of the alphabet equally likely.
#include <gtest/gtest.h>

#include <map>

#include "bitbucket/resources/users/password.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace password_test {

using bitbucket::resources::users::generateUserPassword;
using bitbucket::resources::users::kUserPasswordAlphabet;

TEST(UserPassword, LengthAndAlphabet) {
    EXPECT_EQ(kUserPasswordAlphabet.size(), 79u);
    for (std::size_t length : {0u, 1u, 5u, 20u, 128u, 1000u}) {
        auto password = generateUserPassword(length);
        ASSERT_TRUE(password) << password.error();
        EXPECT_EQ(password->size(), length);
        for (char c : *password) EXPECT_NE(kUserPasswordAlphabet.find(c), std::string_view::npos) << c;
    }
    EXPECT_NE(*generateUserPassword(20), *generateUserPassword(20));
}

// Each of the 79 positions is drawn with probability 1/79, so a digit (two
// positions) comes up twice as often as a letter or a symbol. A modulo bias
// (bytes taken % 79 without rejection) would make the first 19 positions,
// the lower-case letters a to s, about 4/3 as likely as the rest.
TEST(UserPassword, PositionsAreEquallyLikely) {
    constexpr std::size_t kPerPosition = 4000;
    auto password = generateUserPassword(kUserPasswordAlphabet.size() * kPerPosition);
    ASSERT_TRUE(password) << password.error();
    std::map<char, std::size_t> counts;
    for (char c : *password) ++counts[c];
    ASSERT_EQ(counts.size(), 69u);
    for (auto [c, n] : counts) {
        const double expected = (c >= '0' && c <= '9' ? 2.0 : 1.0) * kPerPosition;
        // About seven standard deviations either side.
        EXPECT_NEAR(static_cast<double>(n), expected, 0.11 * expected) << "character " << c;
    }
}

}  // namespace password_test
