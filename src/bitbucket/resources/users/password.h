// Initial passwords of user accounts the provider creates.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace bitbucket::resources::users {

// The characters a generated password is drawn from: 26 lower-case and 26
// upper-case letters, the digits twice over (so each digit is twice as likely
// as any one letter) and seven symbols; 79 positions in all.
inline constexpr std::string_view kUserPasswordAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01234567890123456789@^*_-[]";

// A new password of exactly `length` characters, each position of the
// alphabet drawn with equal probability from the operating system's
// cryptographically secure source. Fails only when that source fails.
std::expected<std::string, std::string> generateUserPassword(std::size_t length);

}  // namespace bitbucket::resources::users
