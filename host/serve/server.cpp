// SPDX-License-Identifier: MIT
/* The server: its routes, its answers and its stop on a signal. */
#include "host/serve/server.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "host/core/memory_budget.h"
#include "host/core/problem.h"
#include "host/core/text.h"
#include "host/formats/image_file.h"
#include "host/scan/sane_device.h"
#include "host/serve/access.h"
#include "host/serve/page_files.h"

namespace {

/* The lowest resolution a preview is scanned at, when the device offers it. */
constexpr double kPreviewDpi = 50;

// Both the type of the server's JSON answers and the start that POST /api/scans demands of a
// request's Content-Type.
const char kJson[] = "application/json";

/* The headers of every answer: nothing but the server's own files, in no frame,
   with no referrer, and types taken as given. */
void SetSafetyHeaders(httplib::Response& res) {
    // Admit sets these headers and the error and exception handlers ask for them again. set_header
    // adds a header and does not replace one, so without this test they would be sent twice.
    if (res.has_header("X-Content-Type-Options")) return;
    res.set_header("Content-Security-Policy", "default-src 'none'; script-src 'self'; style-src 'self'; img-src "
                                              "'self' blob:; connect-src 'self'; form-action 'none'; base-uri "
                                              "'none'; frame-ancestors 'none'");
    // The browser must not guess another type from the content.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
    // Keeps browsers and proxies from storing scans and job states, which would also go stale.
    res.set_header("Cache-Control", "no-store");
}

// dump throws on a string that is not valid UTF-8; in a route, that exception ends in the handler
// set in Routes, which answers 500.
void Answer(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), kJson);
}

// Errors have one form, {"error": "..."}, on one line. Returning nothing lets a handler write
// "return Refuse(...)" and leave in one step.
void Refuse(httplib::Response& res, int status, const std::string& reason) {
    Answer(res, status, nlohmann::json{{"error", OneLine(reason)}});
}

// Chosen by the end of the name, with its case. Names with other endings, such as ".pnm", get the
// general binary type, which browsers download.
const char* ContentTypeOf(const std::string& name) {
    const auto ends = [&](const char* suffix) {
        const size_t length = strlen(suffix);
        // The size is compared first, because the subtraction would wrap round for a name shorter
        // than the suffix.
        return name.size() >= length && name.compare(name.size() - length, length, suffix) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".pdf")) return "application/pdf";
    if (ends(".tif")) return "image/tiff";
    if (ends(".jpg")) return "image/jpeg";
    return "application/octet-stream";
}

// The file is told as true or false, not by name; clients fetch it through the job's own route.
// The format is the extension without its dot, ".pdf" giving "pdf", so the extension must not be
// empty.
nlohmann::json StatusJson(const JobStatus& status) {
    nlohmann::json json = {{"id", status.id},
                           {"state", JobStateName(status.state)},
                           {"pages", status.pages},
                           {"device", status.device},
                           {"created", status.created},
                           {"file", !status.file.empty()},
                           {"format", status.extension.substr(1)}};
    // The key is present in either case, null when there is no error.
    json["error"] = status.error.empty() ? nlohmann::json() : nlohmann::json(OneLine(status.error));
    return json;
}

// The shape depends on the kind of option. A text option lists its names as "values"; a number
// option has "values", "range" or neither, so a client must check for the keys.
nlohmann::json OptionJson(const DeviceOption& option) {
    nlohmann::json json = {{"name", option.name},     {"type", option.text ? "text" : "number"},
                           {"active", option.active}, {"settable", option.settable},
                           {"unit", option.unit},     {"offered", OfferedValues(option)}};
    if (option.text) {
        json["values"] = option.names;
        json["value"] = option.currentText;
    } else {
        if (!option.numbers.empty()) json["values"] = option.numbers;
        if (option.range) json["range"] = {{"min", option.min}, {"max", option.max}, {"step", option.step}};
        json["value"] = option.currentNumber;
    }
    return json;
}

/* A file sent in blocks from an open descriptor, closed when sent. */
void SendFile(httplib::Response& res, const std::string& path, const std::string& downloadName) {
    // The checks are made on the opened descriptor, so they hold for the file that is sent.
    // O_NONBLOCK keeps a FIFO under this name from holding up the request.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // The open may have succeeded with a later check failing.
        if (fd >= 0) close(fd);
        Refuse(res, 404, "the file is gone");
        return;
    }
    // The name goes between the quotes unescaped, so callers must pass none with quotes or line
    // breaks. Thumbnails pass an empty name and are shown in the page, not saved.
    if (!downloadName.empty()) res.set_header("Content-Disposition", "attachment; filename=\"" + downloadName + "\"");
    // The length is fixed from fstat here, while the blocks are read later. A job removed
    // meanwhile does no harm to the transfer: an unlinked file stays readable through the open
    // descriptor.
    res.set_content_provider(
        static_cast<size_t>(info.st_size), ContentTypeOf(path),
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
            // At most 64 KiB per call; the library calls again with a new offset for the rest.
            char block[65536];
            const ssize_t got =
                pread(fd, block, length < sizeof(block) ? length : sizeof(block), static_cast<off_t>(offset));
            // No bytes before the promised length is reached means the file has shrunk; false
            // breaks the transfer off, as the length has already been announced.
            if (got <= 0) return false;
            sink.write(block, static_cast<size_t>(got));
            return true;
        },
        [fd](bool) { close(fd); });
}

/* The data folder: made with mode 0700 when missing (its parents too, as mkdir -p),
   and refused unless it is a folder (not a link) of the user's that no one else can
   enter. */
void PrepareFolder(const std::string& folder) {
    // The search starts at 1 to pass over the slash of an absolute path: "/home/u/scans" tries
    // "/home", "/home/u" and "/home/u/scans". The last round has no further slash, and substr then
    // takes the whole path.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        // An existing part is fine here; whether the last one is a folder of the right kind is
        // checked below.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            throw ToolError(part, std::string("cannot make the data folder: ") + strerror(errno));
        }
        if (slash == std::string::npos) break;
    }
    struct stat info;
    // lstat, unlike stat, tells of the link itself, so the next check can refuse it.
    if (lstat(folder.c_str(), &info) != 0) throw ToolError(folder, strerror(errno));
    if (!S_ISDIR(info.st_mode)) throw ToolError(folder, "the data folder is not a folder (or is a link)");
    if (info.st_uid != geteuid()) throw ToolError(folder, "the data folder belongs to another user");
    // Needed although mkdir asks for 0700, because a folder that was there before keeps its own
    // mode.
    if ((info.st_mode & 077) != 0) {
        throw ToolError(folder, "the data folder can be entered by other users than its owner (chmod 700 it)");
    }
}

/* The SIGTERM, SIGINT and SIGHUP of the server, taken by a thread of their own. */
sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

// Joins the HTTP library, the job queue and the SANE session. Requests pass Admit and then a
// handler from Routes, which runs on one of the library's threads; scans run on the queue's
// workers. Run blocks its caller, and Stop is meant to be called from another thread.
class Server {
  public:
    Server(const ServeSettings& settings, const ScanRequests& requests, const std::string& token)
        : settings_(settings), requests_(requests), token_(token), loopback_(IsLoopback(settings.address)),
          jobs_(session_, settings.dataFolder, settings.limits) {}

    /* Serves until Stop; throws ToolError when the address cannot be taken. */
    void Run(const std::function<void(int port)>& ready);
    /* Cancels the scans and ends the serving, without waiting for either. */
    void Stop();

  private:
    httplib::Server::HandlerResponse Admit(const httplib::Request& req, httplib::Response& res);
    /* The device name is as SANE lists it: name itself, or the first device of the
       backend name ("test" for "test:0"); empty when there is none. */
    std::string ListedDevice(const std::string& name);
    std::vector<ScannerInfo> Devices();
    void Preview(const std::string& device, httplib::Response& res);
    void Routes();

    // References, not copies: both objects must outlive the server, as the arguments of RunServer
    // do.
    const ServeSettings& settings_;
    const ScanRequests& requests_;
    // Empty when no token is asked for.
    const std::string token_;
    const bool loopback_;
    // Differs from settings_.port when that is 0. Admit compares it with the Host header, so it
    // must be set before the first request.
    int port_ = 0; /* as bound */
    SaneSession session_;
    std::mutex sessionMutex_; /* around the listing of devices */
    // Declared after session_, which it uses: members are destroyed in reverse order, so the
    // workers are joined before the session goes.
    JobQueue jobs_;
    httplib::Server http_;
};

// Runs before any route. Unhandled lets the request go on to its route, Handled ends it with the
// answer already in res. The order is the Host header, then the origin of a changing request, then
// the token, so a request failing an earlier check is not told whether its token was right.
httplib::Server::HandlerResponse Server::Admit(const httplib::Request& req, httplib::Response& res) {
    using Handled = httplib::Server::HandlerResponse;
    SetSafetyHeaders(res);
    const std::string host = req.get_header_value("Host");
    // Skipped for other addresses, where the server can be reached by names it does not know;
    // those need a token instead.
    if (loopback_ && !HostNamesServer(host, settings_.address, port_)) {
        Refuse(res, 403, "the Host header '" + host + "' does not name this server");
        return Handled::Handled;
    }
    // GET and HEAD are let through, as following a link from elsewhere is a GET. Handlers for GET
    // must therefore not change a job or a setting a user relies on.
    if (req.method != "GET" && req.method != "HEAD" &&
        !SameOrigin(req.get_header_value("Origin"), req.get_header_value("Sec-Fetch-Site"), host)) {
        Refuse(res, 403, "a request from another site's page is refused");
        return Handled::Handled;
    }
    // Must come before the comparisons below, since SameToken finds two empty strings equal.
    if (token_.empty()) return Handled::Unhandled;
    // Looked at before the cookie, so a browser that still holds an old token can be given the new
    // one.
    if (req.path == "/" && req.has_param("token")) {
        if (!SameToken(token_, req.get_param_value("token"))) {
            Refuse(res, 401, "the token is wrong");
            return Handled::Handled;
        }
        // The token kept as a cookie, and taken out of the address bar.
        res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
        // 303 makes the browser load "/" with a GET, now carrying the cookie.
        res.set_redirect("/", 303);
        return Handled::Handled;
    }
    std::string given = BearerToken(req.get_header_value("Authorization"));
    // The header comes first; the cookie is tried when the header is missing or of another scheme.
    if (given.empty()) given = CookieValue(req.get_header_value("Cookie"), kTokenCookie);
    if (!SameToken(token_, given)) {
        Refuse(res, 401, "this server needs its token: open /?token=TOKEN once, or send 'Authorization: Bearer TOKEN'");
        return Handled::Handled;
    }
    return Handled::Unhandled;
}

// Handlers run on several threads at once, and the lock lets one listing run at a time.
std::vector<ScannerInfo> Server::Devices() {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    return session_.Devices();
}

// The exact name is looked for in the whole list before a backend's name is tried. The full name
// matters beyond the lookup: the queue keeps its workers and locks by device name, so "test" and
// "test:0" would otherwise count as two devices and could be scanned with at once.
std::string Server::ListedDevice(const std::string& name) {
    const std::vector<ScannerInfo> devices = Devices();
    for (const ScannerInfo& device : devices) {
        if (device.name == name) return device.name;
    }
    for (const ScannerInfo& device : devices) {
        // The colon is part of the comparison, so "test" matches "test:0" but not "tester:0".
        if (name.empty() || device.name.compare(0, name.size() + 1, name + ":") == 0) return device.name;
    }
    return std::string();
}

/* The device's lowest resolution from kPreviewDpi up (else its highest), or 0 when it
   offers no choice. */
uint32_t PreviewResolution(const std::optional<DeviceOption>& option) {
    if (!option || !option->active || !option->settable || option->text) return 0;
    if (option->range) {
        double dpi = option->min > kPreviewDpi ? option->min : kPreviewDpi;
        // Rounds up to the next value the device's steps reach: with a minimum of 10 and a step of
        // 25, 50 becomes (50 - 10) / 25 + 0.999 = 2.599, cut to 2 steps, so 60. Adding 0.999 and
        // not 1 keeps a value already on a step where it is.
        if (option->step > 0)
            dpi = option->min +
                  option->step * static_cast<double>(static_cast<uint64_t>((dpi - option->min) / option->step + 0.999));
        return static_cast<uint32_t>(dpi <= option->max ? dpi : option->max);
    }
    // Works in any order of the list. With 25, 300, 75 best goes 25, 300, 75: below kPreviewDpi
    // the larger value wins, from there up the smaller. With 20 and 40 it ends at 40.
    double best = 0;
    for (double dpi : option->numbers) {
        if (dpi >= kPreviewDpi && (best < kPreviewDpi || dpi < best)) best = dpi;
        if (best < kPreviewDpi && dpi > best) best = dpi;
    }
    return static_cast<uint32_t>(best);
}

/* A preview of the whole bed: the device's colour mode when it has one, a low
   resolution, the flatbed when there is one, and its scan area as large as it goes.
   settings are those the scan is about to take up. */
void SetUpPreview(SaneDevice& device, ScanSettings& settings) {
    const std::optional<DeviceOption> sources = device.Option("source");
    // The source is asked for only when the device has a matching name; otherwise the setting
    // stays at the device's own.
    if (sources && sources->active && sources->settable && !DeviceSourceFor(*sources, ScanSource::kFlatbed).empty()) {
        settings.source = ScanSource::kFlatbed;
    }
    const std::optional<DeviceOption> modes = device.Option("mode");
    if (modes && modes->active && modes->settable && !DeviceModeFor(*modes, ScanMode::kColour).empty()) {
        settings.mode = ScanMode::kColour;
    }
    settings.resolution = PreviewResolution(device.Option("resolution"));
    for (const char* corner : {"tl-x", "tl-y", "br-x", "br-y"}) {
        const std::optional<DeviceOption> option = device.Option(corner);
        // Without a range there is no telling the outermost position, so such a corner stays as it
        // is.
        if (!option || !option->active || !option->settable || !option->range) continue;
        // The top left corner ("tl-") goes to its minimum and the bottom right ("br-") to its
        // maximum.
        device.SetNumber(corner, corner[0] == 't' ? option->min : option->max);
    }
}

// Scans on the request's own thread, outside the job list, into a file that is read back into
// memory and removed. The answer is made after the device is released, so sending it does not hold
// up a queued scan.
void Server::Preview(const std::string& device, httplib::Response& res) {
    std::string image;
    std::string problem;
    const bool idle = jobs_.WithDeviceIdle(device, [&] {
        ScanSettings settings;
        settings.device = device;
        settings.maxMemory = DefaultMemoryLimit();
        settings.write.format = ImageFormat::kPng;
        // The random part keeps previews of different devices, which may run at the same time,
        // from sharing a file.
        settings.output = settings_.dataFolder + "/preview-" + RandomId() + ".png";
        // Errors are kept in problem and not let through, so that the unlink below runs in either
        // case.
        try {
            ScanHooks hooks;
            hooks.note = [](const std::string&) {};
            // Changes the same object that RunScanIn reads through its reference, which is how the
            // preview's choices reach the scan.
            hooks.prepare = [&settings](SaneDevice& open) { SetUpPreview(open, settings); };
            RunScanIn(session_, settings, hooks);
            std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(settings.output.c_str(), "rb"), fclose);
            if (!file) throw ToolError(device, "the preview was not written");
            char block[65536];
            size_t got = 0;
            while ((got = fread(block, 1, sizeof(block), file.get())) > 0) image.append(block, got);
        } catch (const std::exception& error) {
            problem = error.what();
        }
        unlink(settings.output.c_str());
    });
    // A refusal from the queue means work did not run, so image and problem are both empty.
    if (!idle) return Refuse(res, 409, device + ": the device is scanning; try again when it is done");
    if (!problem.empty()) return Refuse(res, 500, problem);
    res.set_content(image, "image/png");
}

// Registers the handlers and must run once, before the server listens. The lambdas keep this, so
// the Server must outlive the serving.
void Server::Routes() {
    // A larger body is refused by the library with 413, which the error handler words.
    http_.set_payload_max_length(kMaxRequestBody);
    http_.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return Admit(req, res); });
    // Called for any answer with an error status, those of Refuse included.
    http_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        SetSafetyHeaders(res);
        // A body already there is a handler's own message and is kept; a fixed reason is given to
        // the library's bare statuses alone.
        if (!res.body.empty()) return;
        const char* reason = res.status == 413   ? "the request is too large"
                             : res.status == 404 ? "there is no such thing here"
                                                 : "the request is refused";
        Refuse(res, res.status, reason);
    });
    // Catches what a handler lets through, such as the ToolError that Submit throws while the
    // server is stopping.
    http_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        std::string reason = "the server failed";
        try {
            // Throwing it again is the way to reach the message inside an exception_ptr; anything
            // not derived from std::exception keeps the general reason.
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            reason = failure.what();
        } catch (...) {
        }
        SetSafetyHeaders(res);
        Refuse(res, 500, reason);
    });

    for (size_t i = 0; i < kPageFileCount; ++i) {
        const PageFile& page = kPageFiles[i];
        const std::string name = page.name;
        // The capture copies the small struct, not the file, whose bytes are built into the
        // program. The index is served at "/" alone.
        http_.Get(name == "index.html" ? "/" : "/" + name, [page](const httplib::Request&, httplib::Response& res) {
            res.set_content(reinterpret_cast<const char*>(page.bytes), page.size, ContentTypeOf(page.name));
        });
    }

    http_.Get("/api/devices", [this](const httplib::Request&, httplib::Response& res) {
        nlohmann::json list = nlohmann::json::array();
        for (const ScannerInfo& device : Devices()) {
            list.push_back(
                {{"name", device.name}, {"vendor", device.vendor}, {"model", device.model}, {"type", device.type}});
        }
        Answer(res, 200, list);
    });
    // The device name is matched by (.+), as it may hold colons and slashes.
    http_.Get("/api/devices/(.+)/options", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string device = ListedDevice(req.matches[1]);
        // ListedDevice takes an empty name for the first device, which is not wanted where the
        // path must name one.
        if (device.empty() || req.matches[1].str().empty()) {
            return Refuse(res, 404, "there is no device '" + req.matches[1].str() + "'");
        }
        nlohmann::json list = nlohmann::json::array();
        std::string problem;
        // Opening the device would disturb a scan in progress, so it is done under the queue's
        // lock for that device. The SaneDevice is local to the lambda and is closed before that
        // lock is released.
        const bool idle = jobs_.WithDeviceIdle(device, [&] {
            try {
                SaneDevice open(session_, device);
                for (const DeviceOption& option : open.Options()) list.push_back(OptionJson(option));
            } catch (const std::exception& error) {
                problem = error.what();
            }
        });
        if (!idle) return Refuse(res, 409, device + ": the device is scanning; try again when it is done");
        if (!problem.empty()) return Refuse(res, 500, problem);
        Answer(res, 200, list);
    });
    // Without a device parameter the name is empty and the first device is taken.
    http_.Get("/api/preview", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string device = ListedDevice(req.get_param_value("device"));
        if (device.empty()) return Refuse(res, 404, "there is no device '" + req.get_param_value("device") + "'");
        Preview(device, res);
    });
    http_.Get("/api/scan-options",
              [this](const httplib::Request&, httplib::Response& res) { Answer(res, 200, requests_.keys); });

    http_.Post("/api/scans", [this](const httplib::Request& req, httplib::Response& res) {
        // The start alone is compared, so "application/json; charset=utf-8" passes. An HTML form
        // cannot send this type, which keeps plain forms out.
        if (req.get_header_value("Content-Type").compare(0, strlen(kJson), kJson) != 0) {
            return Refuse(res, 415, "the body must be JSON (Content-Type: application/json)");
        }
        // With false as its last argument parse does not throw on bad JSON; it gives a discarded
        // value, which is not an object and is refused below.
        const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object()) return Refuse(res, 400, "the body must be a JSON object of scan's options");
        ScanSettings settings;
        try {
            // Caught here so that a wrong option is answered as the client's error, 400; the
            // general handler would make it 500.
            settings = requests_.read(body);
        } catch (const std::exception& error) {
            return Refuse(res, 400, error.what());
        }
        // An empty name becomes the first device found, since Submit needs a device named.
        const std::string device = ListedDevice(settings.device);
        if (device.empty()) {
            return Refuse(res, 400,
                          settings.device.empty() ? "no scanner found"
                                                  : "there is no device '" + settings.device + "'");
        }
        settings.device = device;
        // PNM's own extension, whatever the depth the device sends.
        const ImageFormat format = *settings.write.format;
        const std::string extension = format == ImageFormat::kPnm ? ".pnm" : ExtensionFor(format, 24);
        // 202, as the scan has just been queued; the client follows it by asking for the job by
        // this id.
        Answer(res, 202, nlohmann::json{{"id", jobs_.Submit(settings, extension)}});
    });
    http_.Get("/api/scans", [this](const httplib::Request&, httplib::Response& res) {
        nlohmann::json list = nlohmann::json::array();
        for (const JobStatus& status : jobs_.List()) list.push_back(StatusJson(status));
        Answer(res, 200, list);
    });
    // Matches exactly what RandomId makes. Any other text finds no route and is answered 404
    // before a handler runs, so neither '/' nor '.' can reach a file name through the id.
    const std::string job = "/api/scans/([0-9a-f]{32})";
    http_.Get(job, [this](const httplib::Request& req, httplib::Response& res) {
        const std::optional<JobStatus> status = jobs_.Find(req.matches[1]);
        if (!status) return Refuse(res, 404, "there is no such scan");
        Answer(res, 200, StatusJson(*status));
    });
    // A job unknown and one already ended get the same answer, as Cancel does not tell them apart.
    http_.Post(job + "/cancel", [this](const httplib::Request& req, httplib::Response& res) {
        if (!jobs_.Cancel(req.matches[1])) return Refuse(res, 404, "there is no such scan in progress");
        Answer(res, 200, StatusJson(*jobs_.Find(req.matches[1])));
    });
    http_.Post(job + "/continue", [this](const httplib::Request& req, httplib::Response& res) {
        // Looked up first to tell an unknown scan, 404, from one that is not waiting, 409.
        const std::optional<JobStatus> status = jobs_.Find(req.matches[1]);
        if (!status) return Refuse(res, 404, "there is no such scan");
        // The next page, or with {"finish": true} the end of the batch.
        bool finish = false;
        // An empty body is the plain case and means the next page.
        if (!req.body.empty()) {
            const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
            // contains must come before the subscript, which on a const object needs the key to
            // exist.
            if (!body.is_object() || (body.contains("finish") && !body["finish"].is_boolean())) {
                return Refuse(res, 400, "the body must be {\"finish\": true} or {\"finish\": false}");
            }
            // An object without the key, such as {}, also means the next page.
            finish = body.value("finish", false);
        }
        if (!jobs_.Continue(req.matches[1], !finish)) {
            return Refuse(res, 409, "the scan is not waiting for the next page");
        }
        Answer(res, 200, StatusJson(*jobs_.Find(req.matches[1])));
    });
    http_.Get(job + "/file", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string path = jobs_.ResultPath(req.matches[1]);
        if (path.empty()) return Refuse(res, 404, "the scan has no file (yet)");
        // The suggested name is built from the first 8 digits of the id and the extension of the
        // stored file, such as "scan-0a1b2c3d.pdf"; both parts are free of characters that would
        // need quoting.
        SendFile(res, path, "scan-" + req.matches[1].str().substr(0, 8) + path.substr(path.rfind('.')));
    });
    // Six digits at most, so stoul cannot overflow and the number fits 32 bits. Page 0 passes the
    // pattern but gets an empty path.
    http_.Get(job + "/pages/([0-9]{1,6})/thumbnail", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string path = jobs_.ThumbnailPath(req.matches[1], static_cast<uint32_t>(std::stoul(req.matches[2])));
        if (path.empty()) return Refuse(res, 404, "the scan has no such page (yet)");
        SendFile(res, path, std::string());
    });
    http_.Delete(job, [this](const httplib::Request& req, httplib::Response& res) {
        if (!jobs_.Remove(req.matches[1])) return Refuse(res, 409, "there is no such scan, or it is still running");
        // Success without a body, since the job no longer exists to be described.
        res.status = 204;
    });
}

// Binding and listening are separate steps, so that a port in use is reported as an error and
// ready is told the real port before serving starts. The call then blocks until http_.stop().
void Server::Run(const std::function<void(int port)>& ready) {
    Routes();
    port_ = settings_.port;
    // Port 0 lets the system choose one. The chosen port is stored in the same step, and a failure
    // gives a value not above 0.
    const bool bound = port_ == 0 ? (port_ = http_.bind_to_any_port(settings_.address)) > 0
                                  : http_.bind_to_port(settings_.address, port_);
    if (!bound) {
        throw ToolError(settings_.address + ":" + std::to_string(settings_.port),
                        "cannot listen there (in use, or not an address of this machine)");
    }
    ready(port_);
    http_.listen_after_bind();
    // Serving can also end without Server::Stop, so the jobs are stopped here too; a second call
    // changes nothing. Then the workers are waited for, which lasts as long as the slowest device
    // takes to end its scan.
    jobs_.Stop();
    jobs_.Wait();
}

// The jobs come first so that scans begin to end at once. The waiting is left to Run, which keeps
// the calling thread free to take a second signal.
void Server::Stop() {
    jobs_.Stop();
    http_.stop();
}

} // namespace

// The order matters: folder and token are checked before a thread exists, the signals are blocked
// before the threads that must inherit the mask, and the objects are declared so that they are
// undone in reverse. At the end the signal thread is joined first, then the server destroyed, then
// the old mask restored.
int RunServer(const ServeSettings& settings, const ScanRequests& requests) {
    PrepareFolder(settings.dataFolder);
    std::string token;
    bool made = false;
    std::string tokenFile = settings.tokenFile;
    // An address beyond this machine gets a token even when no file was named. A loopback address
    // without a token file leaves the token empty, and Admit then asks for none.
    if (tokenFile.empty() && !IsLoopback(settings.address)) tokenFile = settings.tokenFileDefault;
    if (!tokenFile.empty()) token = LoadToken(tokenFile, made);

    // The signals that stop the server go to one thread, which stops it; every other
    // thread (the ones made from here on inherit the mask) leaves them.
    const sigset_t signals = StopSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    // Restores the caller's mask on every way out, exceptions included.
    struct Unblock {
        sigset_t mask;
        ~Unblock() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } unblock{previous};

    Server server(settings, requests, token);
    // Tells a signal sent by Join from one sent by the user; atomic, as two threads use it.
    std::atomic<bool> done(false);
    std::thread stopper([&] {
        int taken = 0;
        sigwait(&signals, &taken);
        // The server has ended by itself, for instance because the address could not be taken.
        if (done) return;
        fprintf(stderr, "scanfx: stopping: the scans in progress are cancelled (again to stop at once)\n");
        server.Stop();
        // A device that does not answer its cancel holds the server; a second signal
        // ends it at once (the unnamed temporary files go with the process).
        sigwait(&signals, &taken);
        if (done) return;
        fprintf(stderr, "scanfx: stopped at once\n");
        // Leaves without running destructors, which would wait for the very worker that does not
        // answer.
        _exit(kExitFailed);
    });
    // Ends the signal thread on every way out, also when Run throws: destroying a std::thread that
    // is still joinable would end the process.
    struct Join {
        std::thread& thread;
        std::atomic<bool>& done;
        ~Join() {
            // Set before the signal is sent, so the thread finds it true when it wakes from either
            // sigwait.
            done = true;
            // Sent to that thread alone. It is blocked there, so it stays pending until sigwait
            // takes it and does not end the process.
            pthread_kill(thread.native_handle(), SIGTERM);
            thread.join();
        }
    } join{stopper, done};

    // An IPv6 address needs brackets in a URL, or its colons would run into the port's.
    const std::string host =
        settings.address.find(':') != std::string::npos ? "[" + settings.address + "]" : settings.address;
    // Run calls this once the port is bound, so the URL shows the real port even when 0 was asked
    // for.
    server.Run([&](int port) {
        const std::string url = "http://" + host + ":" + std::to_string(port) + "/";
        fprintf(stderr, "scanfx: serving on %s (results in %s)\n", url.c_str(), Printable(settings.dataFolder).c_str());
        // The token itself is printed just when it was made in this run; for an existing file the
        // line names the file and shows the word TOKEN.
        if (made) {
            fprintf(stderr, "scanfx: a new token was written to %s; open %s?token=%s once in the browser\n",
                    Printable(tokenFile).c_str(), url.c_str(), token.c_str());
        } else if (!token.empty()) {
            fprintf(stderr, "scanfx: the token is the one in %s; open %s?token=TOKEN once in the browser\n",
                    Printable(tokenFile).c_str(), url.c_str());
        }
        fflush(stderr);
    });
    // A stop by the first signal is a normal end and returns this as well.
    return kExitOk;
}
