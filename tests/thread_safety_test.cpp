// Exports called from several threads at once against the simulated module: every request
// carries data of its own thread and round, and its reply must bring exactly that data back, so
// a reply handed to the wrong caller (or a request mixed from two) is caught. Run under
// ThreadSanitizer by the test command as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/library_state.h"
#include "sim_port.h"
#include "vorlix/fingerprint.h"
#include "vorlix/link.h"

using namespace vorlix;
using vorlix::testing::SimPort;

namespace {

constexpr int kThreads = 8;
constexpr auto kRunTime = std::chrono::seconds(3);
constexpr uint16_t kEchoCommand = 0x03F4;  // the module answers with the request's data
constexpr size_t kNotebookPage = 32;

struct Tally {
    uint64_t exchanges = 0;
    uint64_t failures = 0;    // a call that reported no reply
    uint64_t mismatches = 0;  // a reply that did not carry this request's data
    std::string first_problem;

    void fail(bool mismatch, const std::string& what) {
        ++(mismatch ? mismatches : failures);
        if (first_problem.empty()) first_problem = what;
    }
};

// One thread's mix: echoed generic exchanges of both kinds, a notebook page of its own written
// and read back, and the configuration and buffer exports between them.
void worker(int index, const std::atomic<bool>& stop, Tally& tally) {
    std::mt19937 random(static_cast<uint32_t>(index) * 7919u + 1u);
    const auto page = static_cast<uint8_t>(100 + index);
    for (uint32_t round = 0; !stop.load(); ++round) {
        std::vector<uint8_t> data(kNotebookPage + random() % 200);
        for (auto& b : data) b = static_cast<uint8_t>(random());
        data[0] = static_cast<uint8_t>(index);
        std::memcpy(data.data() + 1, &round, sizeof round);
        const std::string where =
            "thread " + std::to_string(index) + " round " + std::to_string(round) + ": ";
        uint16_t status = 0xBEEF;
        std::array<uint8_t, VORLIX_MAX_REPLY_PAYLOAD> reply{};
        uint32_t length = 0;
        switch (round % 4) {
            case 0: {
                const int r =
                    CommonProtocal(kEchoCommand, &status, data.data(),
                                   static_cast<uint16_t>(data.size()), reply.data(), &length, 2000);
                if (r != VORLIX_COMMON_OK || status != 0) {
                    tally.fail(false, where + "CommonProtocal " + std::to_string(r));
                } else if (length != data.size() ||
                           !std::equal(data.begin(), data.end(), reply.begin())) {
                    tally.fail(true, where + "CommonProtocal got another reply");
                }
                break;
            }
            case 1: {
                const uint32_t passage = 0x5000u + round;
                const int r =
                    Cmd_PlatformProtocal(&status, data.data(), static_cast<uint16_t>(data.size()),
                                         reply.data(), &length, 2000, passage);
                uint32_t echoed_passage = 0;
                std::memcpy(&echoed_passage, reply.data(), 4);  // little-endian host
                if (r != 1 || status != 0) {
                    tally.fail(false, where + "Cmd_PlatformProtocal " + std::to_string(r));
                } else if (length != data.size() + 4 || echoed_passage != passage ||
                           !std::equal(data.begin(), data.end(), reply.begin() + 4)) {
                    tally.fail(true, where + "Cmd_PlatformProtocal got another reply");
                }
                break;
            }
            case 2: {
                std::array<uint8_t, kNotebookPage> written{};
                std::copy_n(data.begin(), kNotebookPage, written.begin());
                std::array<uint8_t, kNotebookPage> read{};
                uint16_t read_status = 0xBEEF;
                if (CmdWriteNoteBook(page, written.data(), &status) != 1 || status != 0 ||
                    CmdReadNoteBook(page, read.data(), &read_status) != 1 || read_status != 0) {
                    tally.fail(false, where + "notebook page");
                } else if (read != written) {
                    tally.fail(true, where + "notebook page read back another page");
                }
                break;
            }
            default: {
                SetTimeOutValue(2000);
                VorlixBufferView tx{}, rx{};
                if (GetTimeOutValue() != 2000 || CmdGetTxRxBuf(&tx, &rx) == nullptr ||
                    CmdCheckComValid(&status) != 1 || status != 0) {
                    tally.fail(false, where + "configuration and link check");
                }
                break;
            }
        }
        ++tally.exchanges;
    }
}

TEST(Serialised, EightThreadsEachGetTheirOwnReplies) {
    SimPort sim;
    REQUIRE_SIM(sim);
    ASSERT_EQ(ConfigCommParameterCom(sim.name().c_str(), 115200, 8, 0, 0, 0, 0), 1);
    const uint64_t unguarded = testing_hooks::unguarded_state_uses();

    std::atomic<bool> stop{false};
    std::array<Tally, kThreads> tallies;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(worker, i, std::cref(stop), std::ref(tallies[i]));
    }
    std::this_thread::sleep_for(kRunTime);
    stop = true;
    for (auto& t : threads) t.join();
    CommClose();

    EXPECT_EQ(testing_hooks::unguarded_state_uses(), unguarded) << "link state reached unlocked";
    for (int i = 0; i < kThreads; ++i) {
        const Tally& t = tallies[i];
        SCOPED_TRACE("thread " + std::to_string(i));
        EXPECT_GE(t.exchanges, 8u) << "a thread that hardly ran shows nothing";
        EXPECT_EQ(t.mismatches, 0u) << t.first_problem;
        EXPECT_EQ(t.failures, 0u) << t.first_problem;
    }
}

}  // namespace
