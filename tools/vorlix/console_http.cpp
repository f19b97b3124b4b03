/*
 * Runs an HTTP server on cpp-httplib and keeps that library's types away from callers. A request
 * goes to the guard first; if it passes, the handler fills an HttpResponse, which is copied back
 * into the library's own response. bind must succeed before serve, which then blocks until stop is
 * called.
 */
#include "console_http.h"

#include <httplib.h>

#include <cctype>

namespace vorlix_cli {

std::string HttpRequest::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? "" : it->second;
}

std::string HttpRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
}

struct HttpServer::Impl {
    httplib::Server server;
};

namespace {

HttpRequest convert(const httplib::Request& req) {
    HttpRequest r;
    r.method = req.method;
    r.path = req.path;
    // emplace keeps the first value when a name is repeated.
    for (const auto& [name, value] : req.params) r.params.emplace(name, value);
    for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        // The map compares names exactly, so lookups need one spelling; the unsigned char cast
        // keeps tolower defined for bytes above 127.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers.emplace(lower, value);
    }
    r.body = req.body;
    return r;
}

void apply(const HttpResponse& from, httplib::Response& to) {
    to.status = from.status;
    for (const auto& [name, value] : from.headers) to.set_header(name, value);
    to.set_content(from.body, from.type);
}

}  // namespace

HttpServer::HttpServer(size_t max_body, Guard guard, Handler handler)
    : impl_(std::make_unique<Impl>()) {
    auto& s = impl_->server;
    s.set_payload_max_length(max_body);
    s.set_pre_routing_handler([guard](const httplib::Request& req, httplib::Response& res) {
        HttpResponse out;
        // The body is still unread here, so the guard can judge only by the method, path, query
        // and headers.
        if (guard(convert(req), out)) return httplib::Server::HandlerResponse::Unhandled;
        apply(out, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    auto dispatch = [handler](const httplib::Request& req, httplib::Response& res) {
        HttpResponse out;
        handler(convert(req), out);
        apply(out, res);
    };
    s.Get(".*", dispatch);
    s.Post(".*", dispatch);
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // An error body set by the guard or handler is kept; only errors without one get this
        // JSON.
        if (res.body.empty()) {
            res.set_content(std::string("{\"ok\": false, \"error\": \"") +
                                (res.status == 413 ? "request too large" : "request refused") +
                                "\"}",
                            "application/json");
        }
    });
}

HttpServer::~HttpServer() { stop(); }

int HttpServer::bind(const std::string& host, int port) {
    if (port == 0) return impl_->server.bind_to_any_port(host);
    return impl_->server.bind_to_port(host, port) ? port : -1;
}

bool HttpServer::serve() { return impl_->server.listen_after_bind(); }

void HttpServer::stop() { impl_->server.stop(); }

bool HttpServer::running() const { return impl_->server.is_running(); }

}  // namespace vorlix_cli
