// SPDX-License-Identifier: MIT
/* scanfx serve: the scanners shared through a web page and a JSON API (cpp-httplib),
   scans run as jobs (jobs.h), access as access.h rules it. */
#ifndef SCANFX_HOST_SERVE_SERVER_H
#define SCANFX_HOST_SERVE_SERVER_H

#include <stdint.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/scan/scan_job.h"
#include "host/serve/jobs.h"

/* The largest request body taken, and the longest header line (cpp-httplib's). */
constexpr size_t kMaxRequestBody = 64 * 1024;

struct ServeSettings {
    std::string address = "127.0.0.1";
    int port = 8090;
    std::string tokenFile; /* empty: no token on a loopback address, else tokenFileDefault */
    std::string tokenFileDefault;
    std::string dataFolder; /* made (mode 0700) when missing; must be the user's alone */
    JobLimits limits;
};

/* How the body of POST /api/scans becomes a scan: the keys it takes (for the page and
   GET /api/scan-options) and the reading of a body, which throws UsageError,
   ToolError or std::invalid_argument with the reason for a body it does not take.
   The settings read name their format in write.format. */
struct ScanRequests {
    nlohmann::json keys;
    std::function<ScanSettings(const nlohmann::json& body)> read;
};

/* Serves until SIGTERM, SIGINT or SIGHUP, which cancel the scans in progress; returns
   the exit status. Throws ToolError when the data folder, the token file or the
   address cannot be used. */
int RunServer(const ServeSettings& settings, const ScanRequests& requests);

#endif
