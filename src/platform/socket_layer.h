// The socket layer's life as the Windows loader drives it through the library's entry point. The
// loader calls the entry point with "detach" also after an "attach" that failed, and at process
// exit the other threads are already gone: clean-up runs once for each start-up that succeeded,
// and not at process exit. Kept free of OS headers so that both builds test it.
#pragma once

namespace vorlix::platform {

class SocketLayer {
  public:
    virtual ~SocketLayer() = default;
    // Starts the layer; false when it did not start. `version_ok` tells whether the layer that
    // started offers the version asked for.
    virtual bool start(bool* version_ok) = 0;
    virtual void clean_up() = 0;
    virtual void tell_user(const char* message) = 0;
};

class SocketLayerLife {
  public:
    // True when the library may load.
    bool attach(SocketLayer& layer) {
        bool version_ok = false;
        if (!layer.start(&version_ok)) {
            layer.tell_user("Windows Sockets could not be started.");
            return false;
        }
        if (!version_ok) {
            layer.clean_up();  // the start-up that succeeded, undone here and only here
            layer.tell_user("Windows Sockets 1.1 is not available.");
            return false;
        }
        started_ = true;
        return true;
    }

    void detach(SocketLayer& layer, bool process_exit) {
        if (!started_) return;
        started_ = false;
        if (!process_exit) layer.clean_up();
    }

  private:
    bool started_ = false;
};

}  // namespace vorlix::platform
