// vorlix console: the module in a browser. A web server on the loopback interface serves one
// page (embedded in the program) and a small JSON API over the same flows as the subcommands.
// One module, one link: library calls are serialised; long operations run as a background job
// whose steps and progress the page polls.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "console_assets.h"
#include "console_bmp.h"
#include "console_http.h"
#include "flows.h"
#include "png_file.h"

namespace vorlix_cli {

namespace {

// Largest request body: a firmware image. Templates are checked against their own size.
constexpr size_t kMaxUpload = 4 * 1024 * 1024;

// Filled from the command line by add_console_command and copied into the Console. Port 0 in
// listen lets the system choose a free port; run() learns the real one from bind().
struct ConsoleOptions {
    std::string listen = "127.0.0.1:0";
    // Names without a port: run() appends the bound port to each before guard() compares it with a
    // Host header.
    std::vector<std::string> allow_hosts;
    // In seconds, limited to 1 to 600 by the command line, so the conversion to milliseconds in
    // guide() ends at 600000 and fits 32 bits.
    uint32_t wait_s = 30;
};

// Shared by the signal handler, run() and its watcher thread, hence atomic. Nothing sets it back
// to false once a stop has been asked for.
std::atomic<bool> g_stop_requested{false};

// Sets the flag and nothing more, since very little may be called from a signal handler. The
// watcher thread in run() polls the flag and does the actual stopping.
void on_signal(int) { g_stop_requested = true; }

// Four 32-bit draws, each printed as exactly eight hex digits, give 32 characters. The zero
// padding keeps the length fixed: a draw of 255 becomes "000000ff". The characters are valid in a
// URL, a cookie and a folder name, and the token is used in all three.
std::string random_token() {
    std::random_device random;
    std::string token;
    // Eight digits and the terminating zero.
    char hex[9];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
        token += hex;
    }
    return token;
}

// Compares without an early exit, so the time taken says nothing about the token.
bool same_secret(const std::string& a, const std::string& b) {
    // Different lengths already count as a difference; the loop then covers the common length
    // only, so it never indexes past the shorter string. Two empty strings compare equal, so
    // token_ has to be filled before the first request, as run() does.
    unsigned diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) diff |= unsigned(a[i] ^ b[i]);
    return diff == 0;
}

bool is_loopback(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// "HOST:PORT", "[V6]:PORT".
bool parse_listen(const std::string& text, std::string* host, int* port) {
    // The last colon separates the port, because an IPv6 address has colons of its own:
    // "[::1]:8400" splits into "[::1]" and "8400". A text without a colon, or with nothing before
    // it, is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string h = text.substr(0, colon);
    if (h.front() == '[') {
        // An opening bracket needs its closing one and at least one character between them, so
        // "[]:80" fails. The brackets are then stripped; host_with_port() puts them back where a
        // URL or Host value needs them.
        if (h.back() != ']' || h.size() < 3) return false;
        h = h.substr(1, h.size() - 2);
    }
    uint64_t p = 0;
    // The outputs are written only after the port has parsed too, so a failed call leaves the
    // caller's host and port as they were.
    if (!parse_number(text.substr(colon + 1), 65535, &p)) return false;
    *host = h;
    *port = static_cast<int>(p);
    return true;
}

std::string host_with_port(const std::string& host, int port) {
    // A colon inside the host can only mean an IPv6 address, which needs brackets to keep the port
    // apart: "::1" and 8400 give "[::1]:8400", while "localhost" gives "localhost:8400".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// State of one background operation. The worker thread writes it while requests read it, so once
// start_job() has published it, its changing fields are accessed under Console::job_mutex_. The
// last job stays available after it ends, so the page can still fetch its outcome.
struct Job {
    uint64_t id = 0;
    std::string kind;
    bool running = true;
    std::vector<std::string> steps;
    std::string sensor;  // the last sensor status read while waiting, in words
    // The unit depends on the job: pixels for a picture, bytes for firmware. Jobs that report no
    // progress leave both at 0.
    uint64_t done = 0, total = 0;
    // An upload the library reads in one call: its progress is estimated from the baud rate.
    uint64_t estimate_start_us = 0, estimate_us = 0;
    std::string result;  // JSON of the outcome, once done
};

// The last picture of one kind, in the form the page displays and in the form the upload
// delivered. A capture builds a new Picture and moves it in whole under job_mutex_, so a reader
// never gets the bytes of one capture with the type of another.
struct Picture {
    std::string type;  // content type; empty: none yet
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> original;  // the file the library's upload gave (BMP or JPEG)
    std::string original_type;
    // Goes up by one with each capture and ends up in the picture's URL, so the page sees a new
    // address for a new picture. The routes ignore the number and serve the latest picture.
    uint64_t serial = 0;
};

// Ties the HTTP routes to the module. Short requests run at once through with_module(); long ones
// go to the single worker thread through start_job(). Where both locks are needed, module_mutex_
// is taken first and job_mutex_ briefly inside it; no code waits for module_mutex_ while holding
// job_mutex_, and keeping it so avoids a deadlock.
class Console {
  public:
    Console(Context& context, const ConsoleOptions& options)
        : context_(context), options_(options), session_(context.link) {}
    ~Console();
    int run();

  private:
    // Security: the Host and Origin a request must carry, and its token.
    bool guard(const HttpRequest& req, HttpResponse& res);
    void routes();
    void on(const char* method, const char* path, HttpServer::Handler handler) {
        // The key is the exact method and path, without patterns. Registering the same pair again
        // replaces the earlier handler.
        routes_[{method, path}] = std::move(handler);
    }

    // Module access for a short request: refused while a job runs.
    template <typename Fn>
    void with_module(HttpResponse& res, Fn fn);
    void start_job(HttpResponse& res, const std::string& kind,
                   std::function<std::string(Job&)> body);
    std::string job_json(const Job& job) const;
    void set_step(Job& job, const std::string& text);
    FingerGuide guide(Job& job);

    std::string link_json(int* http_status);
    std::string capture_finger(Job& job, uint32_t width, uint32_t height);
    std::string capture_face(Job& job, FaceFormat format, uint8_t size_code);
    std::string flash_firmware(Job& job, const std::vector<uint8_t>& image, uint32_t address,
                               uint32_t block);
    bool sim_line(const HttpRequest& req, std::string* line, std::string* why);
    void choose_trace();
    std::string trace_json() const;

    // Held by reference, so the Context must outlive the Console.
    Context& context_;
    ConsoleOptions options_;
    Session session_;
    std::string token_;
    int port_ = 0;
    // Contains the port, because browsers share cookies between all ports of a host: with a fixed
    // name, two consoles on one machine would overwrite each other's token.
    std::string cookie_name_;
    std::vector<std::string> hosts_;  // allowed Host header values
    std::filesystem::path folder_;    // private folder for the picture files and the trace
    std::string trace_path_;          // the trace file the Trace panel shows; "" for none
    std::string trace_note_;          // why there is none
    std::unique_ptr<HttpServer> server_;
    std::map<std::pair<std::string, std::string>, HttpServer::Handler> routes_;

    std::mutex module_mutex_;  // held for every library call
    std::mutex sim_mutex_;     // control lines to the simulator
    // Guards job_ and the fields of the job it points to, and also finger_ and face_. It is not
    // recursive, so set_step() must not be called while it is held.
    mutable std::mutex job_mutex_;
    // Shared with the worker thread, which keeps its own reference to the job while it runs.
    std::shared_ptr<Job> job_;
    uint64_t next_job_ = 1;
    // At most one at a time. A finished thread stays joinable until the next start_job() or the
    // destructor joins it.
    std::thread worker_;
    Picture finger_, face_;
};

void json_reply(HttpResponse& res, int http_status, const std::string& body) {
    res.status = http_status;
    res.type = "application/json";
    res.body = body;
}

void bytes_reply(HttpResponse& res, const std::vector<uint8_t>& bytes, const std::string& type) {
    res.type = type;
    // The body is a string used as a byte container: the range copy keeps zero bytes, which a C
    // string copy would cut at. The status is left as the response already has it.
    res.body.assign(bytes.begin(), bytes.end());
}

void error_reply(HttpResponse& res, int http_status, const std::string& message) {
    // A request refused by the console itself carries "error", whereas a flow's outcome from
    // flow_json() carries "message". The message goes through json_string(), so quotes in it
    // cannot break the JSON.
    json_reply(res, http_status, "{\"ok\": false, \"error\": " + json_string(message) + "}");
}

// A flow's outcome as the API reports it: the same fields as the subcommands' JSON.
std::string flow_json(const FlowResult& r, const std::vector<Field>& extra = {},
                      ModuleKind kind = ModuleKind::Fingerprint) {
    // The flow's own fields are nested under "result", so they cannot collide with the names at
    // the top level.
    std::vector<Field> fields = {field_raw("ok", "", r.exit == kOk ? "true" : "false"),
                                 field("exit", int64_t{r.exit}), field("message", r.message),
                                 field_raw("result", "", json_object(r.fields))};
    // Status codes are put into words per module kind, so face flows have to pass
    // ModuleKind::Face. For the other exits the kind makes no difference.
    if (r.exit == kModuleStatus) {
        fields.push_back(field("status", int64_t{r.status}));
        fields.push_back(field("status_text", status_text(r.status, kind)));
    }
    // The reason and codes describe the library's last communication error, not something stored
    // in the result. Call flow_json() right after the failed flow, while the module is still held,
    // as the handlers and jobs here do; a later library call could change what is read.
    if (r.exit == kLinkFailure) {
        fields.push_back(
            field_raw("link_error", "",
                      json_object({field("reason", link_failure_reason()),
                                   field("code", int64_t{GetLastCommErr()}),
                                   field("system_error", int64_t{GetLastCommSystemErr()})})));
    }
    fields.insert(fields.end(), extra.begin(), extra.end());
    return json_object(fields);
}

// A refusal by the module is still 200: the exchange worked, and the page finds the reason in "ok"
// and "status". 502 is kept for a link that failed between the console and the module.
int http_status_of(const FlowResult& r) {
    switch (r.exit) {
        case kOk:
        case kModuleStatus:
            return 200;
        case kUsage:
            return 400;
        case kLinkFailure:
            return 502;
        default:
            return 500;
    }
}

// A number parameter within [min, max], or the default when absent.
bool number_param(const HttpRequest& req, const char* name, uint64_t min, uint64_t max,
                  uint64_t fallback, uint64_t* value) {
    // Absence is not an error here. A handler that requires the parameter has to test has_param()
    // as well, as the enrol route does for its slot. The fallback is not checked against the
    // range.
    if (!req.has_param(name)) {
        *value = fallback;
        return true;
    }
    // parse_number() gets the upper limit, the lower one is tested here. When this returns false
    // the value may already have been written, so callers must not use it.
    return parse_number(req.param(name), max, value) && *value >= min;
}

Console::~Console() {
    // The order matters. Stopping the server first means no request can start another job; joining
    // then waits for a running job to end, since that job uses the members and writes into the
    // folder; only then is the folder removed. The joinable test covers a console that never ran a
    // job.
    if (server_) server_->stop();
    if (worker_.joinable()) worker_.join();
    std::error_code ec;
    // folder_ is empty when run() failed before creating it, and then nothing is deleted. The
    // error code keeps a failed removal from throwing out of the destructor.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

bool Console::guard(const HttpRequest& req, HttpResponse& res) {
    // Set before any check, so refusals carry these headers too. Without no-store, fingerprints
    // and templates could stay in the browser's cache.
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    // Another site's page in the same browser must not reach the module: a name that resolves to
    // 127.0.0.1 (DNS rebinding) fails the Host check, a cross-site request the Origin check.
    const std::string host = req.header("host");
    // The whole value is compared, port included, with the list that run() fills after binding.
    if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) {
        error_reply(res, 403, "host not allowed");
        return false;
    }
    // Browsers leave Origin out of many plain GET requests, so a missing header passes and the
    // token check below decides. When it is present it must be one of the allowed hosts over http,
    // the only scheme the console prints in its URL.
    if (req.has_header("origin")) {
        const std::string origin = req.header("origin");
        bool known = false;
        for (const auto& h : hosts_) known = known || origin == "http://" + h;
        if (!known) {
            error_reply(res, 403, "origin not allowed");
            return false;
        }
    }
    if (req.header("sec-fetch-site") == "cross-site") {
        error_reply(res, 403, "cross-site request refused");
        return false;
    }
    // Three places in order: the URL for the first visit, a header for scripts, and the cookie for
    // requests that can set neither, such as an image element. The first that is not empty is the
    // one compared; a wrong token in the URL is not rescued by a good cookie.
    std::string given = req.param("token");
    if (given.empty()) given = req.header("x-vorlix-token");
    if (given.empty()) {
        const std::string cookies = req.header("cookie");
        const std::string key = cookie_name_ + "=";
        // Searches for "name=" and goes on after a false hit, since the same text may be the end
        // of a longer cookie name.
        for (size_t at = cookies.find(key); at != std::string::npos;
             at = cookies.find(key, at + 1)) {
            // A real match stands at the start or right after a separator: in
            // "xvorlix_console_8400=1" the text is found at position 1, after an "x", and is
            // passed over.
            if (at != 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';') continue;
            const size_t end = cookies.find(';', at);
            // With "a=1; vorlix_console_8400=ab; b=2" the match is at 5, the key has 20 characters
            // and the next semicolon is at 27, so 27 - 5 - 20 = 2 characters are taken: "ab". For
            // the last cookie there is no semicolon and the rest of the header is taken.
            given = cookies.substr(at + key.size(),
                                   end == std::string::npos ? end : end - at - key.size());
            break;
        }
    }
    if (!same_secret(given, token_)) {
        error_reply(res, 401, "token required: open the URL that vorlix console printed");
        return false;
    }
    return true;
}

template <typename Fn>
void Console::with_module(HttpResponse& res, Fn fn) {
    // Tries the lock instead of waiting: a job may hold the module for as long as a user takes to
    // place a finger, and the request would hang until then. The page gets 409 and can try again.
    // The lock is held until fn() returns, so fn() should also build its reply.
    std::unique_lock lock(module_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        error_reply(res, 409, "busy: the module is running another operation");
        return;
    }
    fn();
}

void Console::set_step(Job& job, const std::string& text) {
    // Takes job_mutex_ itself, so it has to be called without it. Steps are only appended, so the
    // page sees them in the order they happened.
    std::lock_guard lock(job_mutex_);
    job.steps.push_back(text);
}

// The caller must hold job_mutex_; both routes that use it do. It cannot lock by itself, because
// the state route already holds the mutex when it calls.
std::string Console::job_json(const Job& job) const {
    uint64_t done = job.done;
    bool estimated = false;
    if (job.running && job.estimate_us) {
        // Elapsed time over expected time gives the share done, capped at 99 % so that a slow
        // upload never looks finished. For 73728 pixels, half the time shows 36864, and anything
        // past the end stays at 72990. Once the job has ended, the real count is used.
        const double part = static_cast<double>(now_us() - job.estimate_start_us) /
                            static_cast<double>(job.estimate_us);
        done = static_cast<uint64_t>(static_cast<double>(job.total) * std::min(part, 0.99));
        estimated = true;
    }
    std::string steps = "[";
    for (size_t i = 0; i < job.steps.size(); ++i) {
        steps += (i ? ", " : "") + json_string(job.steps[i]);
    }
    // The outcome is already JSON and is inserted raw; quoting it would hand the page a string. An
    // empty result becomes null, which tells the page the job has produced nothing yet.
    return json_object(
        {field("id", static_cast<int64_t>(job.id)), field("kind", job.kind),
         field_raw("running", "", job.running ? "true" : "false"),
         field_raw("steps", "", steps + "]"), field("sensor", job.sensor),
         field_raw("progress", "",
                   json_object({field("done", static_cast<int64_t>(done)),
                                field("total", static_cast<int64_t>(job.total)),
                                field_raw("estimated", "", estimated ? "true" : "false")})),
         field_raw("outcome", "", job.result.empty() ? "null" : job.result)});
}

void Console::start_job(HttpResponse& res, const std::string& kind,
                        std::function<std::string(Job&)> body) {
    std::shared_ptr<Job> job;
    {
        // Checking for a running job and publishing the new one happen under one lock, so of two
        // simultaneous requests only one gets the worker.
        std::lock_guard lock(job_mutex_);
        if (job_ && job_->running) {
            error_reply(res, 409, "busy: " + job_->kind + " is running");
            return;
        }
        // Joining under job_mutex_ cannot deadlock: running turns false in the worker's last
        // locked section, so a thread seen as finished needs the mutex no more. The join is also
        // required, because assigning to a joinable std::thread ends the program.
        if (worker_.joinable()) worker_.join();  // finished: only its thread is left
        job = std::make_shared<Job>();
        job->id = next_job_++;
        job->kind = kind;
        job_ = job;
        // The thread copies the shared pointer and the body, since the request handler returns
        // long before the job ends. The reply is 202 with the job's number; the outcome comes
        // through the job route.
        worker_ = std::thread([this, job, body] {
            std::string result;
            {
                // Waits here, unlike with_module(): a short request may still be using the module,
                // and the job begins when that is done. The lock covers the whole body, so job
                // bodies must not lock the module again.
                std::lock_guard module(module_mutex_);
                result = body(*job);
            }
            // Result and running change together, so a poll never finds a finished job without its
            // outcome. The job mutex is taken only after the module has been released.
            std::lock_guard lock(job_mutex_);
            job->result = result;
            job->running = false;
            job->estimate_us = 0;
        });
    }
    json_reply(res, 202, "{\"ok\": true, \"job\": " + std::to_string(job->id) + "}");
}

FingerGuide Console::guide(Job& job) {
    // The guide refers to session_, and its callbacks keep a reference to the job, so it must not
    // outlive the job body that created it.
    FingerGuide g{session_, 1, options_.wait_s * 1000};
    // The user (or the page's simulator controls) places and lifts the finger.
    g.drive_sim = false;
    g.on_step = [this, &job](const std::string& text) {
        set_step(job, text);
        // The comparison is with the exact step name the flow reports. If that text changes, the
        // upload still works but shows no estimated progress.
        if (text == "image upload") {
            std::lock_guard lock(job_mutex_);
            // Ten bits a byte on the wire; a pseudo-terminal is faster than any baud rate.
            job.estimate_start_us = now_us();
            // Counts one byte for each pixel in job.total: 256 x 288 = 73728 pixels at 115200 baud
            // give 737280 / 115200 = 6.4 s, stored as 6400000 microseconds. The lower limit of 1
            // avoids a division by zero when no baud rate is set.
            job.estimate_us = job.total * 10 * 1000000 / std::max<uint32_t>(context_.link.baud, 1);
        }
    };
    // Replaces the previous status instead of adding a step, because polling for a finger would
    // otherwise flood the list.
    g.on_sensor = [this, &job](uint16_t status) {
        std::lock_guard lock(job_mutex_);
        job.sensor = status == 0 ? "finger on the sensor" : status_text(status);
    };
    return g;
}

std::string Console::link_json(int* http_status) {
    // Everything known without talking to the module goes in first, so a failed link check can
    // still report which port and speed were tried.
    std::vector<Field> fields = {
        field("library", GetDLLVersion()),
        field("link", context_.link.sim            ? "built-in simulator"
                      : context_.link.port.empty() ? "USB disk"
                                                   : "serial port"),
        field("port", context_.link.sim ? "simulator" : context_.link.port),
        field("baud", int64_t{context_.link.baud}),
        field_raw("simulator", "", session_.controllable() ? "true" : "false")};
    uint16_t status = 0;
    const uint64_t start = now_us();
    *http_status = 200;
    // Nothing else is asked of the module if this fails. A check that arrives but returns a
    // nonzero status does not stop here: the versions are still read, and the status is reported
    // at the end.
    if (!CmdCheckComValid(&status)) {
        FlowResult r = link_failed("link check");
        *http_status = http_status_of(r);
        return flow_json(r, fields);
    }
    fields.push_back(field_raw("round_trip_ms", "",
                               std::to_string(static_cast<double>(now_us() - start) / 1000)));
    std::vector<std::string> kinds;
    uint8_t version[40] = {}, factory[40] = {};
    uint16_t fp_status = 0, factory_status = 0;
    // The kind of module is found by asking: whichever version command is answered with status 0
    // counts as present, and a module may answer both. A failure of these commands means "not this
    // kind" and is not reported as an error.
    const bool fingerprint = CmdGetSortfVersion(version, &fp_status) && fp_status == 0;
    if (fingerprint && CmdGetFactoryInfo(factory, &factory_status) && factory_status == 0) {
        fields.push_back(field(
            "factory", std::string(reinterpret_cast<char*>(factory),
                                   strnlen(reinterpret_cast<char*>(factory), sizeof factory))));
    }
    if (fingerprint) {
        kinds.push_back("fingerprint");
        fields.push_back(field(
            "version", std::string(reinterpret_cast<char*>(version),
                                   strnlen(reinterpret_cast<char*>(version), sizeof version))));
    }
    uint16_t first = 0, second = 0, face_status = 0;
    if (CmdFcGetVersion(&first, &second, &face_status) && face_status == 0) {
        kinds.push_back("face");
        fields.push_back(
            field("face_version", std::to_string(first) + "." + std::to_string(second)));
    }
    std::string kind_text;
    for (const auto& k : kinds) kind_text += (kind_text.empty() ? "" : " and ") + k;
    fields.push_back(field("module", kind_text.empty() ? "unknown" : kind_text));
    FlowResult r = status == 0 ? FlowResult{} : module_refused("link check", status);
    if (status == 0) r.message = "link ok";
    return flow_json(r, fields);
}

// Grey-level checks of a fingerprint image: the brightness and contrast a matcher needs.
std::string grey_checks(const RgbPicture& picture) {
    // Widened before multiplying, so the product is not computed in 32 bits.
    const size_t n = size_t{picture.width} * picture.height;
    uint64_t sum = 0, sum_sq = 0, dark = 0, bright = 0;
    unsigned lo = 255, hi = 0;
    uint64_t histogram[16] = {};
    for (size_t i = 0; i < n; ++i) {
        // Only the first of the three channels is read, which is enough because a grey picture has
        // the same value in all of them.
        const unsigned v = picture.rgb[3 * i];
        sum += v;
        sum_sq += uint64_t{v} * v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        // The two limits match the outer histogram bins: values 0 to 15 fall into bin 0 and 240 to
        // 255 into bin 15.
        dark += v < 16;
        bright += v > 239;
        ++histogram[v / 16];
    }
    const double mean = n ? static_cast<double>(sum) / static_cast<double>(n) : 0;
    // Mean of the squares minus the square of the mean, which needs only one pass. Rounding can
    // push the result for a flat picture slightly below zero, so the next line takes the root of
    // positive values only. An empty picture gives 0 throughout.
    const double var = n ? static_cast<double>(sum_sq) / static_cast<double>(n) - mean * mean : 0;
    const double deviation = var > 0 ? std::sqrt(var) : 0;
    const double clipped = n ? static_cast<double>(dark + bright) / static_cast<double>(n) : 0;
    auto check = [](const std::string& name, bool pass, const std::string& value) {
        return json_object({field("check", name), field_raw("pass", "", pass ? "true" : "false"),
                            field("value", value)});
    };
    char text[64];
    std::string checks = "[";
    // The verdicts use the unrounded numbers and the text only shows them: a deviation of 19.96 is
    // displayed as "20.0" but does not pass. A picture that is half 0 and half 255 has mean and
    // deviation 127.5, passes both of those checks, and fails the third with 100 % clipped.
    std::snprintf(text, sizeof text, "%.1f", mean);
    checks += check("mean grey level between 40 and 215", mean >= 40 && mean <= 215, text) + ", ";
    std::snprintf(text, sizeof text, "%.1f", deviation);
    checks += check("contrast: standard deviation at least 20", deviation >= 20, text) + ", ";
    std::snprintf(text, sizeof text, "%.1f %%", clipped * 100);
    checks += check("under 10 % of pixels at black or white", clipped < 0.10, text) + "]";
    std::string bins = "[";
    for (int i = 0; i < 16; ++i) bins += (i ? ", " : "") + std::to_string(histogram[i]);
    return json_object({field("min", int64_t{lo}), field("max", int64_t{hi}),
                        field_raw("checks", "", checks), field_raw("histogram", "", bins + "]")});
}

// The console's own picture files are no business of the page.
void drop_files(FlowResult* r) {
    // These fields hold paths in the private folder. The page gets a URL for the picture instead.
    std::erase_if(r->fields, [](const Field& f) {
        return f.key == "bmp" || f.key == "png" || f.key == "file";
    });
}

std::string Console::capture_finger(Job& job, uint32_t width, uint32_t height) {
    {
        std::lock_guard lock(job_mutex_);
        // Set before guide() is used, since the time estimate is computed from it when the upload
        // step begins.
        job.total = uint64_t{width} * height;
    }
    FingerGuide g = guide(job);
    const std::string bmp = (folder_ / "finger.bmp").string();
    // An empty path stands for "no PNG" in the rest of the method. In that case the BMP is both
    // the displayed picture and the download.
    const std::string png = png_available() ? (folder_ / "finger.png").string() : "";
    std::error_code ec;
    // Removes the files of the previous capture, so that an old picture cannot be read back as the
    // new one. The error code makes a missing file, the normal case on the first capture, no
    // failure.
    std::filesystem::remove(bmp, ec);
    std::filesystem::remove(png, ec);
    FlowResult r = capture_flow(g, width, height, bmp, png);
    if (r.exit != kOk) return flow_json(r);
    drop_files(&r);
    Picture picture;
    RgbPicture pixels;
    std::string why;
    // All reading and decoding is done on local objects before finger_ is touched. On a failure
    // the previous picture stays available and the job reports a file error.
    if (!read_file(bmp, &picture.original, &why) || !decode_bmp(picture.original, &pixels, &why) ||
        (!png.empty() && !read_file(png, &picture.bytes, &why))) {
        r.exit = kFileError;
        r.message = "the image arrived but its files could not be read back: " + why;
        return flow_json(r);
    }
    picture.original_type = "image/bmp";
    picture.type = png.empty() ? "image/bmp" : "image/png";
    if (png.empty()) picture.bytes = picture.original;
    // From here the new picture and its number change under one lock. No step may be added below,
    // because set_step() would take the same mutex again.
    std::lock_guard lock(job_mutex_);
    job.done = job.total;
    picture.serial = finger_.serial + 1;
    finger_ = std::move(picture);
    return flow_json(r, {field_raw("grey", "", grey_checks(pixels)),
                         field("image", "/api/finger/image?n=" + std::to_string(finger_.serial))});
}

std::string Console::capture_face(Job& job, FaceFormat format, uint8_t size_code) {
    static const uint32_t widths[] = {640, 320, 160, 80};
    // Each size code halves the width and the height is three quarters of it: code 0 is 640 x 480,
    // code 1 is 320 x 240, code 3 is 80 x 60. The mask keeps the index within the table.
    const uint32_t w = widths[size_code & 3], h = w * 3 / 4;
    {
        std::lock_guard lock(job_mutex_);
        // No estimate is made for face pictures: done stays at 0 during the upload and jumps to
        // the total once the picture is stored.
        job.total = uint64_t{w} * h;
    }
    // The box comes from the module's detection at the picture's size; the page draws it over
    // the picture, which stays as the camera saw it.
    set_step(job, "face detection");
    uint16_t status = 0;
    // Must come before the detection, so that the box is measured in the same pixels as the
    // picture uploaded afterwards.
    if (!CmdFcSetImageSize(static_cast<uint8_t>(size_code & 3), &status)) {
        return flow_json(link_failed("picture size"));
    }
    if (status != 0) {
        return flow_json(module_refused("picture size", status, ModuleKind::Face), {},
                         ModuleKind::Face);
    }
    uint8_t found = 0;
    FaceBox box;
    // Finding no face is not an error: found stays 0 with status 0, the upload goes on, and the
    // box is reported as null.
    if (!CmdFcDetectChar(0, &found, &box.x, &box.y, &box.width, &box.height, &status)) {
        return flow_json(link_failed("face detection"));
    }
    if (status != 0) {
        return flow_json(module_refused("face detection", status, ModuleKind::Face), {},
                         ModuleKind::Face);
    }
    set_step(job, std::string("picture upload, ") + face_format_name(format));
    const bool jpeg = format == FaceFormat::Jpeg;
    const std::string path = (folder_ / (jpeg ? "face.jpg" : "face.bmp")).string();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // Detection and upload are separate operations, so a face that moves in between can lie
    // outside the box drawn.
    FlowResult r = face_capture_flow(session_, format, size_code, nullptr, false, path);
    if (r.exit != kOk) return flow_json(r, {}, ModuleKind::Face);
    drop_files(&r);
    Picture picture;
    std::string why;
    if (!read_file(path, &picture.original, &why)) {
        r.exit = kFileError;
        r.message = "cannot read back " + path + ": " + why;
        return flow_json(r);
    }
    if (jpeg) {
        // A JPEG is served as it arrived, for display and download alike. The other formats arrive
        // as BMP and are converted to PNG for display, with the BMP kept as the original.
        picture.type = picture.original_type = "image/jpeg";
        picture.bytes = picture.original;
    } else {
        RgbPicture pixels;
        if (!decode_bmp(picture.original, &pixels, &why) ||
            !encode_png(pixels.rgb.data(), pixels.width, pixels.height, 3, &picture.bytes)) {
            r.exit = kFileError;
            r.message = "the picture arrived but could not be made a PNG: " + why;
            return flow_json(r);
        }
        picture.type = "image/png";
        picture.original_type = "image/bmp";
    }
    const std::string box_json =
        found ? json_object({field("x", int64_t{box.x}), field("y", int64_t{box.y}),
                             field("width", int64_t{box.width}),
                             field("height", int64_t{box.height})})
              : "null";
    // As in capture_finger(), face_ is replaced only after everything has succeeded, under the
    // mutex that serve_picture takes.
    std::lock_guard lock(job_mutex_);
    job.done = job.total;
    picture.serial = face_.serial + 1;
    face_ = std::move(picture);
    return flow_json(
        r, {field_raw("box", "", box_json), field("width", int64_t{w}), field("height", int64_t{h}),
            field("picture", "/api/face/picture?n=" + std::to_string(face_.serial))});
}

std::string Console::flash_firmware(Job& job, const std::vector<uint8_t>& image, uint32_t address,
                                    uint32_t block) {
    {
        std::lock_guard lock(job_mutex_);
        job.total = image.size();
    }
    set_step(job, "writing " + std::to_string(image.size()) + " bytes in blocks of " +
                      std::to_string(block));
    // firmware_flow() calls back with the bytes done, and the callback takes job_mutex_, so that
    // mutex must not be held around this call. After a failure, done keeps the last value
    // reported.
    FlowResult r = firmware_flow(image, address, block, [this, &job](uint64_t done, uint64_t) {
        std::lock_guard lock(job_mutex_);
        job.done = done;
    });
    set_step(job, r.exit == kOk ? "CRC-32 check passed" : "failed: " + r.message);
    return flow_json(r);
}

// A simulator control line built from the request's named action; nothing of the request goes
// into the line but validated numbers and names from these lists.
bool Console::sim_line(const HttpRequest& req, std::string* line, std::string* why) {
    const std::string action = req.param("action");
    // The number is parsed and printed again, so spaces or further words in the parameter cannot
    // reach the control line.
    uint64_t n = 0;
    if (action == "place") {
        if (!number_param(req, "finger", 1, 0xFFFFFFFF, 1, &n))
            return *why = "finger 1 and up", false;
        *line = "finger place " + std::to_string(n);
    } else if (action == "lift") {
        *line = "finger lift";
    } else if (action == "face-show") {
        if (!number_param(req, "face", 1, 65535, 1, &n)) return *why = "face 1 to 65535", false;
        *line = "face show " + std::to_string(n);
    } else if (action == "face-away") {
        *line = "face away";
    } else if (action == "fault") {
        static const char* const plain[] = {"clear", "bad-crc", "no-reply"};
        static const char* const numbered[] = {"delay", "truncate", "garbage", "pace"};
        const std::string name = req.param("name");
        for (const char* p : plain) {
            // name equals a list entry at this point, so appending it adds only known text.
            if (name == p) *line = "fault " + name;
        }
        for (const char* p : numbered) {
            if (name != p) continue;
            // Zero is a valid value, so a missing one cannot be told from the fallback;
            // has_param() makes the distinction and the request is refused.
            if (!number_param(req, "value", 0, 10000000, 0, &n) || !req.has_param("value")) {
                return *why = "fault " + name + " needs a value", false;
            }
            *line = "fault " + name + " " + std::to_string(n);
        }
        // Relies on the caller passing an empty line: it is still empty only if neither list
        // contained the name.
        if (line->empty()) return *why = "unknown fault", false;
    } else {
        return *why = "unknown action", false;
    }
    return true;
}

// The Trace panel shows the library's protocol trace: into the console's own file unless the
// user chose a target (a file of theirs is shown too; standard error and a capture file are not).
void Console::choose_trace() {
    // Runs after the private folder exists and before session_.open(), so the variable is in place
    // when the session opens.
    const char* given = std::getenv("VORLIX_TRACE");
    const std::string target = given ? given : "";
    // Unset, empty and "0" are treated alike: the console turns tracing on into its own folder,
    // and that file goes away with the folder.
    if (target.empty() || target == "0") {
        trace_path_ = (folder_ / "trace.log").string();
        set_environment("VORLIX_TRACE", trace_path_);
    } else if (target == "1") {
        trace_note_ = "the trace goes to standard error (--trace without a file)";
    } else if (target.rfind("pcap:", 0) == 0) {
        trace_note_ = "the trace goes to the capture file " + target.substr(5);
    } else {
        trace_path_ = target;
    }
}

std::string Console::trace_json() const {
    // Limits the reply however long the trace has grown: at most the last 64 KiB are read, and of
    // those at most 80 lines are sent.
    constexpr size_t kTail = 64 * 1024;
    constexpr size_t kLines = 80;
    if (trace_path_.empty()) {
        return json_object({field_raw("available", "", "false"), field("text", trace_note_)});
    }
    // The last lines of the file; a line cut by the start of the tail is left out.
    std::string tail;
    // A file that cannot be opened, perhaps because nothing has been traced yet, gives an empty
    // list of lines and no error.
    if (std::FILE* file = std::fopen(trace_path_.c_str(), "rb")) {
        long start = 0;
        if (std::fseek(file, 0, SEEK_END) == 0) {
            const long size = std::ftell(file);
            // For a file of 100000 bytes reading begins at 100000 - 65536 = 34464; a file of up to
            // 65536 bytes is read from the start.
            start = size > static_cast<long>(kTail) ? size - static_cast<long>(kTail) : 0;
        }
        std::fseek(file, start, SEEK_SET);
        tail.resize(kTail);
        // Shrinks the buffer to what was really read, so no zero bytes from the first resize
        // remain in the text.
        tail.resize(std::fread(tail.data(), 1, kTail, file));
        std::fclose(file);
        // The read most likely began in the middle of a line, so everything through the first
        // newline goes. Without any newline, npos + 1 wraps to 0 and nothing is erased.
        if (start > 0) tail.erase(0, tail.find('\n') + 1);
    }
    std::vector<std::string> lines;
    // A newline at the very end yields no extra empty line: "a\nb\n" gives two lines. A last line
    // still without its newline is included as it stands.
    for (size_t at = 0; at < tail.size();) {
        const size_t end = tail.find('\n', at);
        lines.push_back(tail.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? tail.size() : end + 1;
    }
    if (lines.size() > kLines) lines.erase(lines.begin(), lines.end() - kLines);
    std::string json = "[";
    for (size_t i = 0; i < lines.size(); ++i) json += (i ? ", " : "") + json_string(lines[i]);
    return json_object({field_raw("available", "", "true"), field("file", trace_path_),
                        field_raw("lines", "", json + "]")});
}

void Console::routes() {
    auto asset = [](const std::string& name, HttpResponse& res) {
        const ConsoleAsset* a = find_console_asset(name);
        if (!a) return error_reply(res, 404, "not found");
        res.type = a->type;
        res.body.assign(reinterpret_cast<const char*>(a->data), a->size);
    };
    on("GET", "/", [this, asset](const HttpRequest& req, HttpResponse& res) {
        // The page's own requests (scripts, pictures, downloads) carry the token as a cookie
        // that no other site's page sends.
        if (req.has_param("token")) {
            res.set_header("Set-Cookie",
                           cookie_name_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
        }
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'");
        asset("index.html", res);
    });
    on("GET", "/console.css",
       [asset](const HttpRequest&, HttpResponse& res) { asset("console.css", res); });
    on("GET", "/console.js",
       [asset](const HttpRequest&, HttpResponse& res) { asset("console.js", res); });

    on("GET", "/api/state", [this](const HttpRequest&, HttpResponse& res) {
        // One lock for the whole reply, so a page that loads during a job gets a consistent
        // picture of it. Neither trace_json() nor job_json() locks this mutex itself.
        std::lock_guard lock(job_mutex_);
        json_reply(
            res, 200,
            json_object({field("library", GetDLLVersion()),
                         field_raw("simulator", "", session_.controllable() ? "true" : "false"),
                         field_raw("png", "", png_available() ? "true" : "false"),
                         field_raw("trace", "", trace_json()),
                         field_raw("job", "", job_ ? job_json(*job_) : "null")}));
    });
    on("GET", "/api/job", [this](const HttpRequest&, HttpResponse& res) {
        std::lock_guard lock(job_mutex_);
        if (!job_) return error_reply(res, 404, "no job yet");
        json_reply(res, 200, job_json(*job_));
    });
    on("POST", "/api/link/check", [this](const HttpRequest&, HttpResponse& res) {
        with_module(res, [&] {
            int http = 200;
            std::string body = link_json(&http);
            json_reply(res, http, body);
        });
    });

    // Fingerprint.
    on("POST", "/api/finger/capture", [this](const HttpRequest& req, HttpResponse& res) {
        // The size used when the request names none.
        unsigned w = 256, h = 288;
        char tail = 0;
        // The extra character detects trailing text: "256x288" converts two items, "256x288mm"
        // three and "256" only one, and anything but two is refused.
        if (req.has_param("size") &&
            std::sscanf(req.param("size").c_str(), "%ux%u%c", &w, &h, &tail) != 2) {
            return error_reply(res, 400, "size WIDTHxHEIGHT");
        }
        // Computed in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and appear to fit.
        if (w == 0 || h == 0 || uint64_t{w} * h > VORLIX_FINGER_IMAGE_BUFFER) {
            return error_reply(res, 400, "the image does not fit the library's image buffer");
        }
        start_job(res, "capture", [this, w, h](Job& job) { return capture_finger(job, w, h); });
    });
    on("POST", "/api/finger/enrol", [this](const HttpRequest& req, HttpResponse& res) {
        uint64_t slot = 0;
        // The slot must be given explicitly. number_param() alone would fall back to slot 0 and
        // enrol there.
        if (!req.has_param("slot") || !number_param(req, "slot", 0, 0xFFFF, 0, &slot)) {
            return error_reply(res, 400, "slot 0 to 65535");
        }
        start_job(res, "enrol", [this, slot](Job& job) {
            FingerGuide g = guide(job);
            return flow_json(enroll_flow(g, static_cast<uint16_t>(slot)));
        });
    });
    on("POST", "/api/finger/search", [this](const HttpRequest&, HttpResponse& res) {
        start_job(res, "search", [this](Job& job) {
            FingerGuide g = guide(job);
            return flow_json(search_flow(g));
        });
    });
    auto serve_picture = [this](const Picture& p, bool original, HttpResponse& res,
                                const std::string& name) {
        // The picture arrives by reference and is first read under this lock, which is held until
        // the bytes have been copied into the response. A capture ending at the same time
        // therefore cannot replace it halfway.
        std::lock_guard lock(job_mutex_);
        if (p.type.empty()) return error_reply(res, 404, "no picture yet");
        const auto& bytes = original ? p.original : p.bytes;
        const std::string& type = original ? p.original_type : p.type;
        if (original) {
            const std::string ext = type == "image/jpeg" ? ".jpg" : ".bmp";
            res.set_header("Content-Disposition", "attachment; filename=\"" + name + ext + "\"");
        }
        bytes_reply(res, bytes, type);
    };
    on("GET", "/api/finger/image",
       [this, serve_picture](const HttpRequest& req, HttpResponse& res) {
           serve_picture(finger_, req.param("as") == "bmp", res, "finger");
       });

    // Template store.
    on("GET", "/api/templates", [this](const HttpRequest& req, HttpResponse& res) {
        uint64_t first = 0, count = 0;
        // The range must end within slot 65535: first 65436 with the default count of 100 gives
        // exactly 65536 and is accepted, first 65437 is not. The count is limited to 65535, so the
        // cast to 16 bits below loses nothing.
        if (!number_param(req, "first", 0, 0xFFFF, 0, &first) ||
            !number_param(req, "count", 1, 0xFFFF, 100, &count) || first + count > 0x10000) {
            return error_reply(res, 400, "first and count: slots 0 to 65535");
        }
        with_module(res, [&] {
            std::vector<uint32_t> used;
            FlowResult r =
                template_index(static_cast<uint16_t>(first), static_cast<uint16_t>(count), &used);
            json_reply(res, http_status_of(r), flow_json(r));
        });
    });
    auto slot_and_algo = [](const HttpRequest& req, uint16_t* slot, const TemplateAlgo** algo) {
        uint64_t s = 0;
        // The algorithm is a single letter, x if none is given. A longer or unknown name leaves
        // the pointer null and the request is refused, so handlers may dereference it after a true
        // result.
        const std::string name = req.has_param("algo") ? req.param("algo") : "x";
        *algo = name.size() == 1 ? find_algo(name[0]) : nullptr;
        *slot = static_cast<uint16_t>(s);
        if (!req.has_param("slot") || !number_param(req, "slot", 0, 0xFFFF, 0, &s) || !*algo) {
            return false;
        }
        *slot = static_cast<uint16_t>(s);
        return true;
    };
    on("POST", "/api/templates/delete",
       [this, slot_and_algo](const HttpRequest& req, HttpResponse& res) {
           uint16_t slot = 0;
           const TemplateAlgo* algo = nullptr;
           if (!slot_and_algo(req, &slot, &algo)) return error_reply(res, 400, "slot 0 to 65535");
           with_module(res, [&] {
               uint16_t status = 0;
               // Two levels of failure: the call returns false when the exchange itself failed,
               // and status holds the module's answer when it did not. Only the second is looked
               // at when the first succeeded.
               FlowResult r = CmdDelChar(slot, &status)
                                  ? (status == 0 ? FlowResult{} : module_refused("delete", status))
                                  : link_failed("delete");
               if (r.exit == kOk) r.message = "slot " + std::to_string(slot) + " deleted";
               json_reply(res, http_status_of(r), flow_json(r));
           });
       });
    on("POST", "/api/templates/empty", [this](const HttpRequest&, HttpResponse& res) {
        with_module(res, [&] {
            uint16_t status = 0;
            FlowResult r = CmdEmptyChar(&status)
                               ? (status == 0 ? FlowResult{} : module_refused("empty", status))
                               : link_failed("empty");
            json_reply(res, http_status_of(r), flow_json(r));
        });
    });
    on("GET", "/api/templates/download",
       [this, slot_and_algo](const HttpRequest& req, HttpResponse& res) {
           uint16_t slot = 0;
           const TemplateAlgo* algo = nullptr;
           if (!slot_and_algo(req, &slot, &algo)) {
               return error_reply(res, 400, "slot 0 to 65535, algo x, e, i or z");
           }
           with_module(res, [&] {
               std::vector<uint8_t> data;
               FlowResult r = template_get(*algo, slot, &data);
               if (r.exit != kOk)
                   return json_reply(res, r.exit == kModuleStatus ? 404 : http_status_of(r),
                                     flow_json(r));
               res.set_header("Content-Disposition", "attachment; filename=\"slot-" +
                                                         std::to_string(slot) + "-" + algo->name +
                                                         ".tpl\"");
               bytes_reply(res, data, "application/octet-stream");
           });
       });
    on("POST", "/api/templates/upload",
       [this, slot_and_algo](const HttpRequest& req, HttpResponse& res) {
           uint16_t slot = 0;
           const TemplateAlgo* algo = nullptr;
           if (!slot_and_algo(req, &slot, &algo)) {
               return error_reply(res, 400, "slot 0 to 65535, algo x, e, i or z");
           }
           // Templates have a fixed size per algorithm, so shorter bodies are refused as well as
           // longer ones, before the module is involved.
           if (req.body.size() != algo->size) {
               return error_reply(res, 413,
                                  "a template of algorithm " + std::string(1, algo->name) +
                                      " has " + std::to_string(algo->size) + " bytes, not " +
                                      std::to_string(req.body.size()));
           }
           with_module(res, [&] {
               const std::vector<uint8_t> data(req.body.begin(), req.body.end());
               FlowResult r = template_put(*algo, slot, data);
               json_reply(res, http_status_of(r), flow_json(r));
           });
       });

    // Face.
    on("POST", "/api/face/capture", [this](const HttpRequest& req, HttpResponse& res) {
        FaceFormat format = FaceFormat::Grey;
        uint64_t size = 1;
        // Without parameters this is a grey picture of size code 1, 320 x 240. The limit of 3
        // matches the width table in capture_face().
        if ((req.has_param("format") && !parse_face_format(req.param("format"), &format)) ||
            !number_param(req, "size", 0, 3, 1, &size)) {
            return error_reply(res, 400, "format grey, 565, 888 or jpeg; size 0 to 3");
        }
        start_job(res, "face capture", [this, format, size](Job& job) {
            return capture_face(job, format, static_cast<uint8_t>(size));
        });
    });
    on("GET", "/api/face/picture",
       [this, serve_picture](const HttpRequest& req, HttpResponse& res) {
           serve_picture(face_, req.param("as") == "original", res, "face");
       });
    on("POST", "/api/face/register", [this](const HttpRequest& req, HttpResponse& res) {
        uint64_t user = 0;
        if (!number_param(req, "user", 0, 0xFFFF, 1, &user))
            return error_reply(res, 400, "user 0 to 65535");
        // The job is not used by this body: registering reports no steps or progress, only the
        // outcome at the end. Recognition works the same way.
        start_job(res, "face register", [user](Job&) {
            return flow_json(face_register_flow(static_cast<uint16_t>(user)), {}, ModuleKind::Face);
        });
    });
    on("POST", "/api/face/recognise", [this](const HttpRequest&, HttpResponse& res) {
        start_job(res, "face recognise",
                  [](Job&) { return flow_json(face_recognise_flow(), {}, ModuleKind::Face); });
    });

    // Firmware: the image is the request body, held in memory only.
    on("POST", "/api/firmware", [this](const HttpRequest& req, HttpResponse& res) {
        uint64_t address = 0, block = 0;
        if (!number_param(req, "address", 0, 0xFFFFFFFF, 0, &address) ||
            !number_param(req, "block", 1, VORLIX_MAX_FIRMWARE_BLOCK, 4096, &block)) {
            return error_reply(res, 400,
                               "address up to 0xFFFFFFFF, block 1 to " +
                                   std::to_string(VORLIX_MAX_FIRMWARE_BLOCK));
        }
        if (req.body.empty()) return error_reply(res, 400, "an empty firmware image");
        // The request is gone when the job runs, so the image is copied. The shared pointer keeps
        // it to that one copy, because start_job() copies the body into the thread and the
        // captures along with it.
        auto image = std::make_shared<std::vector<uint8_t>>(req.body.begin(), req.body.end());
        start_job(res, "firmware", [this, image, address, block](Job& job) {
            return flash_firmware(job, *image, static_cast<uint32_t>(address),
                                  static_cast<uint32_t>(block));
        });
    });

    // Simulator controls.
    on("POST", "/api/sim", [this](const HttpRequest& req, HttpResponse& res) {
        if (!session_.controllable()) return error_reply(res, 409, "no simulator behind this link");
        std::string line, why;
        if (!sim_line(req, &line, &why)) return error_reply(res, 400, why);
        // Deliberately not module_mutex_: a job waiting for a finger holds that one, and placing
        // the finger from the page is what lets it go on. This mutex only keeps two control lines
        // from mixing.
        std::lock_guard lock(sim_mutex_);
        if (!session_.sim_control(line))
            return error_reply(res, 502, "the simulator refused " + line);
        json_reply(res, 200, "{\"ok\": true, \"line\": " + json_string(line) + "}");
    });
    on("GET", "/api/trace",
       [this](const HttpRequest&, HttpResponse& res) { json_reply(res, 200, trace_json()); });
}

int Console::run() {
    std::string host;
    int port = 0;
    if (!parse_listen(options_.listen, &host, &port)) {
        std::fprintf(stderr, "vorlix: --listen HOST:PORT, e.g. 127.0.0.1:8400\n");
        return kUsage;
    }
    std::error_code ec;
    // The random name comes from a separate draw, not from the access token, so the trace path
    // shown on the page does not reveal the token.
    folder_ = std::filesystem::temp_directory_path(ec) / ("vorlix-console-" + random_token());
    // create_directory() also returns false for a folder that already exists, so the console never
    // adopts one it did not make. folder_ is then cleared, or the destructor would delete that
    // folder with its contents.
    if (ec || !std::filesystem::create_directory(folder_, ec)) {
        std::fprintf(stderr, "vorlix: cannot create a folder for the pictures\n");
        folder_.clear();
        return kFileError;
    }
    choose_trace();
    if (!session_.open()) return kLinkFailure;
    // Progress belongs to the page, not to the terminal the console runs in.
    set_progress_shown(false);
    // Has to be set before requests are served, since guard() compares against it.
    token_ = random_token();
    routes();
    server_ = std::make_unique<HttpServer>(
        kMaxUpload, [this](const HttpRequest& req, HttpResponse& res) { return guard(req, res); },
        [this](const HttpRequest& req, HttpResponse& res) {
            // Looks up the exact method and path, so a known path with the wrong method is 404 as
            // well.
            auto route = routes_.find({req.method, req.path});
            if (route == routes_.end()) return error_reply(res, 404, "not found");
            route->second(req, res);
        });
    // Binding comes before serving because the real port is needed for the cookie name, the
    // allowed hosts and the printed URL. With port 0 it is known only now.
    port_ = server_->bind(host, port);
    if (port_ <= 0) {
        std::fprintf(stderr, "vorlix: cannot listen on %s\n", options_.listen.c_str());
        return kUsage;
    }
    cookie_name_ = "vorlix_console_" + std::to_string(port_);
    for (const char* name : {"127.0.0.1", "localhost", "::1"}) {
        hosts_.push_back(host_with_port(name, port_));
    }
    // A wildcard address is not a name by which a browser reaches the console, so it is left out
    // of the list; a specific address or name is added.
    if (!is_loopback(host) && host != "0.0.0.0" && host != "::") {
        hosts_.push_back(host_with_port(host, port_));
    }
    for (const auto& name : options_.allow_hosts) hosts_.push_back(host_with_port(name, port_));
    if (!is_loopback(host)) {
        std::fprintf(stderr,
                     "vorlix: warning: the console listens on %s: other machines can reach it, "
                     "and anyone with the URL drives the module\n",
                     options_.listen.c_str());
    }
    const std::string url_host =
        is_loopback(host) || host == "0.0.0.0" || host == "::" ? "127.0.0.1" : host;
    std::printf("vorlix console: http://%s/?token=%s\n", host_with_port(url_host, port_).c_str(),
                token_.c_str());
    std::printf("Open that URL in a browser; Ctrl-C ends the console.\n");
    // Flushed because output to a pipe or file is buffered, and whoever waits for the URL would
    // not see it while the server runs.
    std::fflush(stdout);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // serve() blocks this thread, so a second one watches the stop flag. It first waits until the
    // server is running, then until a stop is requested, and ends the server from a normal thread,
    // where locks and library calls are allowed.
    std::thread watcher([this] {
        while (!g_stop_requested && !server_->running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        while (!g_stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        server_->stop();
    });
    const bool served = server_->serve();
    // serve() can also return without a signal, for instance on a failure. Setting the flag lets
    // the watcher leave its loops; without it join() would wait forever.
    g_stop_requested = true;
    watcher.join();
    return served ? kOk : kLinkFailure;
}

}  // namespace

void add_console_command(CLI::App& app, Context& context) {
    // CLI11 writes the parsed values into these fields after this function has returned, so the
    // options live in a shared pointer that the callbacks keep alive.
    auto o = std::make_shared<ConsoleOptions>();
    auto* console = app.add_subcommand(
        "console",
        "The module in a browser: a local web page with pictures, enrolment, the "
        "template store and firmware");
    console
        ->add_option("--listen", o->listen,
                     "address and port to serve on (port 0: any free one); other than "
                     "127.0.0.1 reaches beyond this machine")
        ->capture_default_str();
    console->add_option("--allow-host", o->allow_hosts,
                        "another name by which browsers reach the console (repeatable)");
    console->add_option("--wait", o->wait_s, "seconds to wait for a finger to be placed or lifted")
        ->capture_default_str()
        ->check(CLI::Range(1u, 600u));
    console->callback([&context, o] {
        // Parsing only stores the action; the console starts when the caller invokes context.run.
        // The Console is a local object, so its destructor has stopped the worker and removed the
        // folder by the time the exit code is returned.
        context.run = [&context, o] {
            Console console(context, *o);
            return console.run();
        };
    });
}

}  // namespace vorlix_cli
