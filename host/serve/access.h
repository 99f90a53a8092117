// SPDX-License-Identifier: MIT
/* Who may use the server and from where: the token (read from its file, or made there),
   the Host header a loopback server takes (against pages that rebind a name of their
   own to 127.0.0.1), the Origin of requests that change something, and the token
   sent as "Authorization: Bearer TOKEN" or as the cookie set after "/?token=TOKEN". */
#ifndef SCANFX_HOST_SERVE_ACCESS_H
#define SCANFX_HOST_SERVE_ACCESS_H

#include <string>

/* The cookie that carries the token. */
constexpr char kTokenCookie[] = "scanfx_token";

/* Whether address (an IPv4 or IPv6 literal, or "localhost") is a loopback address. */
bool IsLoopback(const std::string& address);

/* The token in path: one line of at least 16 printable characters in a regular file
   (a link is not followed) that only its owner can read. When path does not exist, a
   new token of 32 random bytes in hexadecimal is written there, mode 0600, and made
   true. Throws ToolError naming the file for any other problem. */
std::string LoadToken(const std::string& path, bool& made);

/* Whether two tokens are equal, in a time that does not depend on where they differ. */
bool SameToken(const std::string& expected, const std::string& given);

/* The token of an Authorization header "Bearer TOKEN", else empty. */
std::string BearerToken(const std::string& authorization);

/* The value of the cookie name in a Cookie header, else empty. */
std::string CookieValue(const std::string& cookies, const std::string& name);

/* Whether a Host header names a loopback server listening on address and port:
   address:port, or localhost:port ([::1]:port for IPv6); the port may be left out
   only when it is 80. */
bool HostNamesServer(const std::string& host, const std::string& address, int port);

/* Whether a request that changes something comes from the server's own page: its
   Origin header is absent (a script, not a browser) or "http://" followed by the
   request's Host header, and its Sec-Fetch-Site header, when a browser sends it, is
   "same-origin" or "none". */
bool SameOrigin(const std::string& origin, const std::string& fetchSite, const std::string& host);

#endif
