// SPDX-License-Identifier: MIT
/* Who may use the server. */
#include "host/serve/access.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/problem.h"

namespace {

/* The longest token file read. */
constexpr size_t kMaxTokenFile = 4096;
// The count is taken after the line ends are stripped. A token made here has 64 characters, well
// above it.
constexpr size_t kMinToken = 16;

// Reads errno, so it must be called before another system call can change it.
std::string Reason() { return strerror(errno); }

// Two hexadecimal digits are made from each of 32 random bytes, high half first: the byte 0xa7
// becomes "a7". The token is thus 64 characters long, all of which LoadToken accepts when the file
// is read at the next start.
std::string MakeToken(const std::string& path) {
    uint8_t bytes[32];
    if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
        throw ToolError(path, "the system gives no random bytes for a token");
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    for (uint8_t byte : bytes) {
        token.push_back(kDigits[byte >> 4]);
        token.push_back(kDigits[byte & 15]);
    }
    // O_EXCL makes this fail when the file has appeared since LoadToken found none, so a token
    // written by another process is not overwritten.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw ToolError(path, "cannot make the token file: " + Reason());
    const std::string line = token + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
    // Kept before close and unlink, which may set errno themselves.
    const std::string reason = Reason();
    close(fd);
    if (!written) {
        // A partly written file left here would be found by the next start and taken for the token
        // file.
        unlink(path.c_str());
        throw ToolError(path, "cannot write the token file: " + reason);
    }
    return token;
}

} // namespace

bool IsLoopback(const std::string& address) {
    if (address == "localhost") return true;
    in_addr v4;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string LoadToken(const std::string& path, bool& made) {
    made = false;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the file type check below
    // then refuses it. With O_NOFOLLOW a link fails with ELOOP, not ENOENT, so a dangling link
    // does not lead to MakeToken.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        made = true;
        return MakeToken(path);
    }
    if (fd < 0) throw ToolError(path, "cannot open the token file: " + Reason());
    struct stat info;
    std::string text;
    // Problems are gathered here and thrown after the close, so that no path leaves the descriptor
    // open.
    std::string problem;
    if (fstat(fd, &info) != 0) {
        problem = "cannot read the token file: " + Reason();
    } else if (!S_ISREG(info.st_mode)) {
        problem = "the token file is not a regular file";
    } else if ((info.st_mode & 077) != 0) {
        // Any group or other bit refuses the file: 0640 & 077 is 040, while 0600 gives 0.
        problem = "the token file can be read or written by others than its owner (chmod 600 it)";
    } else if (static_cast<uint64_t>(info.st_size) > kMaxTokenFile) {
        problem = "the token file is larger than " + std::to_string(kMaxTokenFile) + " bytes";
    } else {
        text.resize(static_cast<size_t>(info.st_size));
        if (read(fd, &text[0], text.size()) != static_cast<ssize_t>(text.size())) {
            problem = "cannot read the token file: " + Reason();
        }
    }
    close(fd);
    if (!problem.empty()) throw ToolError(path, problem);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() < kMinToken) {
        throw ToolError(path, "the token file holds no token of at least " + std::to_string(kMinToken) + " characters");
    }
    for (char c : text) {
        // The token travels in a cookie, where ';' would end the value. Bytes above 127 are
        // refused too: negative where char is signed, above '~' where it is not.
        if (c <= ' ' || c > '~' || c == ';' || c == ',') {
            throw ToolError(path, "the token file holds more than one line of visible characters (without ';' or ',')");
        }
    }
    return text;
}

// The loop runs over the whole of expected whatever given holds, and differences are collected,
// not returned early. The sizes count as a difference of their own: "ab" against "abc" shows none
// in the loop but starts at 1. Two empty strings are equal, so the caller must first rule out an
// empty expected token.
bool SameToken(const std::string& expected, const std::string& given) {
    unsigned char difference = expected.size() == given.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
    }
    return difference == 0;
}

// The scheme is matched with its case and exactly one space; what follows is returned untrimmed.
std::string BearerToken(const std::string& authorization) {
    const std::string prefix = "Bearer ";
    if (authorization.compare(0, prefix.size(), prefix) != 0) return std::string();
    return authorization.substr(prefix.size());
}

// In "a=1; scanfx_token=ab" the second item is cut at the ';', its leading space skipped, and "ab"
// returned. The first item of that name wins.
std::string CookieValue(const std::string& cookies, const std::string& name) {
    size_t start = 0;
    while (start < cookies.size()) {
        size_t end = cookies.find(';', start);
        if (end == std::string::npos) end = cookies.size();
        size_t first = start;
        while (first < end && cookies[first] == ' ') ++first;
        const std::string item = cookies.substr(first, end - first);
        // The '=' is part of the comparison, so "scanfx_token2=x" does not match "scanfx_token".
        if (item.compare(0, name.size() + 1, name + "=") == 0) return item.substr(name.size() + 1);
        start = end + 1;
    }
    return std::string();
}

bool HostNamesServer(const std::string& host, const std::string& address, int port) {
    const bool v6 = address.find(':') != std::string::npos;
    // An IPv6 address stands in brackets in a Host header, which keeps its colons apart from the
    // port's: "[::1]:8080".
    const std::string names[] = {v6 ? "[" + address + "]" : address, v6 ? "[::1]" : "localhost"};
    for (const std::string& name : names) {
        if (host == name + ":" + std::to_string(port)) return true;
        if (port == 80 && host == name) return true;
    }
    return false;
}

bool SameOrigin(const std::string& origin, const std::string& fetchSite, const std::string& host) {
    if (!fetchSite.empty() && fetchSite != "same-origin" && fetchSite != "none") return false;
    return origin.empty() || origin == "http://" + host;
}
