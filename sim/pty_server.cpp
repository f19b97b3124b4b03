/*
 * Runs a ModuleServer on the master side of a pseudo-terminal. Starting opens both ends, sets the
 * line raw and launches a thread that serves requests through a link, which turns poll, read and
 * write results into the counts the server expects. Stopping clears the flag and joins that thread
 * before closing the descriptors it uses.
 */
#include "pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vorlix::sim {

namespace {

class PtyLink final : public ByteLink {
  public:
    explicit PtyLink(int master) : master_(master) {}

    long read(uint8_t* buffer, size_t size, int timeout_ms) override {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return 0;
        if (p.revents & (POLLHUP | POLLERR)) {
            // No host holds the line: wait for one rather than spinning.
            usleep(5000);
            return 0;
        }
        ssize_t n = ::read(master_, buffer, size);
        // Errors also become 0, so a departing host does not end serving.
        return n > 0 ? static_cast<long>(n) : 0;
    }

    long write(const uint8_t* data, size_t length) override {
        ssize_t n = ::write(master_, data, length);
        if (n >= 0) return static_cast<long>(n);
        // A full line gives 0, and the server waits and retries; -1 abandons the reply.
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }

    void wait_writable(int timeout_ms) override {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, timeout_ms);
    }

  private:
    int master_;
};

}  // namespace

PtyServer::PtyServer(Module& module) : server_(module) {}

PtyServer::~PtyServer() { stop(); }

bool PtyServer::start() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) return false;
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name)) {
        ::close(master_);
        master_ = -1;
        return false;
    }
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ >= 0) {
        termios tio{};
        tcgetattr(slave_, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
    }
    // Set before the thread starts, or serve() could return at once.
    running_ = true;
    thread_ = std::thread([this] {
        PtyLink link(master_);
        server_.serve(link, running_);
    });
    return true;
}

void PtyServer::stop() {
    running_ = false;
    // Not joinable if never started or already stopped, so the destructor may call this again.
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

}  // namespace vorlix::sim
