// SPDX-License-Identifier: MIT
// Who may use scanfx serve, rule by rule: the Host header a loopback server takes, the
// Origin of requests that change something, the token's comparison, and where the
// token is read from a request. The server itself is tested in python/tests.
#include <gtest/gtest.h>

#include <string>

#include "host/serve/access.h"
#include "host/serve/jobs.h"

namespace {

TEST(ServeAccess, LoopbackAddresses) {
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) EXPECT_TRUE(IsLoopback(address));
    for (const char* address : {"0.0.0.0", "192.0.2.2", "::", "fd00::2", "128.0.0.1", "127.0.0.1.example", ""}) {
        EXPECT_FALSE(IsLoopback(address)) << address;
    }
}

// One Host header value, the address and port the server listens on, and whether the header must
// be accepted for them.
struct HostCase {
    const char* host;
    const char* address;
    int port;
    bool taken;
};

class ServeHost : public testing::TestWithParam<HostCase> {};

TEST_P(ServeHost, NamesTheServer) {
    const HostCase& c = GetParam();
    EXPECT_EQ(HostNamesServer(c.host, c.address, c.port), c.taken) << c.host;
}

INSTANTIATE_TEST_SUITE_P(Hosts, ServeHost,
                         testing::Values(HostCase{"127.0.0.1:8090", "127.0.0.1", 8090, true},
                                         HostCase{"localhost:8090", "127.0.0.1", 8090, true},
                                         HostCase{"[::1]:8090", "::1", 8090, true},
                                         HostCase{"127.0.0.1", "127.0.0.1", 80, true},
                                         HostCase{"localhost", "127.0.0.1", 80, true},
                                         // A name rebound to 127.0.0.1, another port, another loopback address.
                                         HostCase{"evil.example:8090", "127.0.0.1", 8090, false},
                                         HostCase{"127.0.0.1:8091", "127.0.0.1", 8090, false},
                                         HostCase{"127.0.0.2:8090", "127.0.0.1", 8090, false},
                                         HostCase{"127.0.0.1", "127.0.0.1", 8090, false},
                                         HostCase{"localhost.:8090", "127.0.0.1", 8090, false},
                                         HostCase{"127.0.0.1:8090@evil.example", "127.0.0.1", 8090, false},
                                         HostCase{"", "127.0.0.1", 8090, false}));

// The arguments are the Origin header, the Sec-Fetch-Site value and the server's host with its
// port. An empty string stands for a header that was not sent; either header alone is enough to
// refuse the request.
TEST(ServeAccess, SameOriginOnly) {
    const std::string host = "127.0.0.1:8090";
    EXPECT_TRUE(SameOrigin("", "", host));                                 // a script
    EXPECT_TRUE(SameOrigin("http://127.0.0.1:8090", "same-origin", host)); // the page
    EXPECT_TRUE(SameOrigin("", "none", host));                             // typed by the user
    EXPECT_FALSE(SameOrigin("http://evil.example", "", host));
    // Browsers send the literal text null for an opaque origin, such as a sandboxed frame, so it
    // must not pass as a missing header.
    EXPECT_FALSE(SameOrigin("null", "", host));
    // Host and port match here; only the scheme differs.
    EXPECT_FALSE(SameOrigin("https://127.0.0.1:8090", "", host));
    EXPECT_FALSE(SameOrigin("http://127.0.0.1:8090.evil.example", "", host));
    EXPECT_FALSE(SameOrigin("", "cross-site", host));
    EXPECT_FALSE(SameOrigin("", "same-site", host));
}

TEST(ServeAccess, TokensCompared) {
    EXPECT_TRUE(SameToken("0123456789abcdef", "0123456789abcdef"));
    EXPECT_FALSE(SameToken("0123456789abcdef", "0123456789abcdeF"));
    // A proper prefix must fail, and so must a longer token that begins with the right one.
    EXPECT_FALSE(SameToken("0123456789abcdef", "0123456789abcde"));
    EXPECT_FALSE(SameToken("0123456789abcdef", "0123456789abcdef0"));
    EXPECT_FALSE(SameToken("0123456789abcdef", ""));
}

TEST(ServeAccess, TokenFromTheRequest) {
    EXPECT_EQ(BearerToken("Bearer abc"), "abc");
    // An empty result means no token was found, whether the scheme is another one or nothing
    // follows it.
    EXPECT_EQ(BearerToken("Basic abc"), "");
    EXPECT_EQ(BearerToken("bearer"), "");
    EXPECT_EQ(CookieValue("scanfx_token=abc", kTokenCookie), "abc");
    EXPECT_EQ(CookieValue("a=1; scanfx_token=abc; b=2", kTokenCookie), "abc");
    // The cookie's name has to match whole: an extra letter before or after it makes it another
    // cookie.
    EXPECT_EQ(CookieValue("xscanfx_token=abc", kTokenCookie), "");
    EXPECT_EQ(CookieValue("scanfx_tokens=abc", kTokenCookie), "");
    EXPECT_EQ(CookieValue("", kTokenCookie), "");
}

TEST(ServeJobs, IdsAreRandomHexadecimal) {
    const std::string first = RandomId();
    EXPECT_TRUE(IsJobId(first));
    EXPECT_NE(first, RandomId());
    // An id is exactly 32 lowercase hexadecimal digits. The last three have the right length, so
    // only their characters can get them refused.
    for (const std::string& id : {std::string(31, 'a'), std::string(33, 'a'), std::string(32, 'A'),
                                  std::string(30, 'a') + "/.", std::string(32, 'g')}) {
        EXPECT_FALSE(IsJobId(id)) << id;
    }
}

} // namespace
