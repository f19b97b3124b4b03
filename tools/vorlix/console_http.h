// The console's HTTP server: cpp-httplib behind a small interface, in a translation unit of its
// own (its zlib declarations clash with the library's crc32 export).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorlix_cli {

struct HttpRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> params;   // query and form parameters, first value
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool has_param(const std::string& name) const { return params.count(name) != 0; }
    std::string param(const std::string& name) const;
    bool has_header(const std::string& name) const { return headers.count(name) != 0; }
    std::string header(const std::string& name) const;  // name in lower case
};

struct HttpResponse {
    int status = 200;
    std::string type = "text/plain";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    void set_header(const std::string& name, const std::string& value) {
        headers.emplace_back(name, value);
    }
};

class HttpServer {
  public:
    using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
    // guard: runs before every handler and before the body is read; false ends the request
    // with its response.
    using Guard = std::function<bool(const HttpRequest&, HttpResponse&)>;
    HttpServer(size_t max_body, Guard guard, Handler handler);
    ~HttpServer();
    // Binds host:port (port 0: any free one); returns the port, or -1.
    int bind(const std::string& host, int port);
    // Serves until stop(); false when it could not.
    bool serve();
    void stop();
    bool running() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlix_cli
