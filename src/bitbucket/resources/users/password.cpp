#include "bitbucket/resources/users/password.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

namespace bitbucket::resources::users {

static_assert(kUserPasswordAlphabet.size() == 79);

std::expected<std::string, std::string> generateUserPassword(std::size_t length) {
    // Rejection sampling: a byte below the largest multiple of the alphabet's
    // size that fits in a byte (3 * 79 = 237) maps onto a position without
    // favouring any; bytes from 237 up are drawn again.
    constexpr unsigned kSize = kUserPasswordAlphabet.size();
    constexpr unsigned kLimit = 256 / kSize * kSize;
    std::string password;
    password.reserve(length);
    std::array<unsigned char, 64> random{};
    while (password.size() < length) {
        if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
            char reason[256] = "no reason given";
            if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
            return std::unexpected(std::string("cannot generate the user's password: the system's random source "
                                               "failed (") +
                                   reason + ")");
        }
        for (unsigned char byte : random) {
            if (password.size() == length) break;
            if (byte < kLimit) password += kUserPasswordAlphabet[byte % kSize];
        }
    }
    return password;
}

}  // namespace bitbucket::resources::users
