// The protocol trace: one line per frame, wait and SCSI transfer, for finding out what went over
// the wire. Switched on by the environment, read at load and again by the link configuration
// exports:
//   VORLIX_TRACE=1            lines to standard error
//   VORLIX_TRACE=<path>       lines appended to a file
//   VORLIX_TRACE=pcap:<path>  the frames into a capture file (link type USER0, see pcap_record)
//   VORLIX_TRACE_BYTES=all    every data byte instead of the first 64
//   VORLIX_TRACE_SECRETS=1    the password in the clear
// Lines gather in memory and are written once the exchange they belong to has ended, so a slow
// file never holds up a reply; a trace that cannot be written is dropped. The hooks only read
// what the link moved: nothing here changes what a transfer does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

// Builds configured with VORLIX_TRACE_HOOKS=0 carry no trace call at all (the baseline of the
// trace's cost).
#ifndef VORLIX_TRACE_HOOKS
#define VORLIX_TRACE_HOOKS 1
#endif

namespace vorlix::trace {

enum class Link : uint8_t { UsbDisk = 0, Serial = 1, FlexCom = 2 };
enum class Direction : uint8_t { ToModule = 0, FromModule = 1 };
enum class Wait : uint8_t { Header, Rest };

#if VORLIX_TRACE_HOOKS
extern bool g_enabled;
inline bool enabled() { return g_enabled; }
#else
constexpr bool enabled() { return false; }
#endif

// The clock of the lines' timestamps (the platform's monotonic clock).
uint64_t now_us();

// A block that went over a link: decoded as a frame when it starts with the marker, shown as raw
// bytes otherwise. `count` bytes of `bytes` are shown, `moved` is what the link reported.
void frame(Link link, std::string_view port, Direction direction, const uint8_t* bytes,
           uint32_t count, uint32_t moved, bool ok);
// A wait for queued input: `wanted` bytes, `queued` when it ended, `polls` allowed (header wait).
void wait(Link link, std::string_view port, Wait kind, int polls, uint32_t wanted, uint32_t got,
          uint64_t elapsed_us, bool ok);
// A block read of `wanted` bytes of which `got` arrived in `elapsed_us`.
void block(Link link, std::string_view port, const uint8_t* bytes, uint32_t wanted, uint32_t got,
           uint64_t elapsed_us, bool ok);
// One SCSI request: `requested` bytes asked, `moved` reported; `data` shown for requests other
// than the command read and write (whose frames get their own lines).
void scsi(platform::DeviceHandle handle, uint8_t opcode, platform::ScsiDirection direction,
          uint32_t requested, uint32_t moved, uint64_t elapsed_us,
          const platform::ScsiResult& result, const uint8_t* data);

// Writes what has gathered.
void flush();
// Reads the environment again; a changed setting closes the old trace and opens the new one.
void configure();

// The port text of a device handle in the lines.
std::string handle_text(platform::DeviceHandle handle);

// Times a wait that may end on any of several paths and traces it when its scope closes: done
// when `have` reached `target`. Costs one test of the switch when the trace is off.
class WaitScope {
  public:
    WaitScope(Link link, std::string_view port, Wait kind, uint32_t start, uint32_t target,
              const uint32_t& have)
        : on_(enabled()),
          link_(link),
          port_(port),
          kind_(kind),
          start_(start),
          target_(target),
          have_(have),
          since_(on_ ? now_us() : 0) {}
    ~WaitScope() {
        if (on_) {
            wait(link_, port_, kind_, 0, target_ - start_, have_ - start_, now_us() - since_,
                 have_ >= target_);
        }
    }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

  private:
    bool on_;
    Link link_;
    std::string_view port_;
    Wait kind_;
    uint32_t start_;
    uint32_t target_;
    const uint32_t& have_;
    uint64_t since_;
};

}  // namespace vorlix::trace
