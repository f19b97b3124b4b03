// The protocol trace's cost: a link check over a pseudo-terminal to the simulator, in a build
// with the trace compiled in but off, against the same exchange in a build without trace code
// (this file built once more against a core configured with VORLIX_TRACE_HOOKS=0), and with the
// trace on into a file.
//
//   trace_bench --sim VORLIX_SIM --baseline TRACE_BENCH_UNTRACED [--quick]
//   trace_bench --sim VORLIX_SIM --measure ROUNDS       (prints the median exchange in us)
//
// The figures come from child processes run by turns, each with its own simulator, so that both
// builds meet the same machine load.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link_check.h"
#include "vorlix/link.h"

namespace {

using vorlix_bench::link_check;
using Clock = std::chrono::steady_clock;

// The simulator as a child process; its first output line is the port's path.
struct SimProcess {
    pid_t pid = -1;
    std::string port;

    explicit SimProcess(const char* program) {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(program, program, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') port += c;
        close(out[0]);
    }
    ~SimProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int measure(const char* sim_program, int rounds) {
    SimProcess sim(sim_program);
    if (sim.port.empty() || ConfigCommParameterCom(sim.port.c_str(), 921600, 8, 0, 0, 0, 0) != 1) {
        std::fprintf(stderr, "trace_bench: no simulator port\n");
        return 1;
    }
    for (int i = 0; i < 50; ++i) link_check();  // warm-up
    std::vector<double> us;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!link_check()) {
            std::fprintf(stderr, "trace_bench: a link check failed\n");
            return 1;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    CommClose();
    std::printf("%.3f\n", median(us));
    return 0;
}

// Runs `program --sim SIM --measure ROUNDS` with `trace` as VORLIX_TRACE; its median, or -1.
double child_median(const std::string& program, const char* sim, int rounds, const char* trace) {
    std::string command = "VORLIX_TRACE='" + std::string(trace) + "' '" + program + "' --sim '" +
                          sim + "' --measure " + std::to_string(rounds);
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    double value = -1;
    if (std::fscanf(pipe, "%lf", &value) != 1) value = -1;
    return pclose(pipe) == 0 ? value : -1;
}

void result(const char* figure, double value, const char* baseline, double base, double ratio,
            const char* goal, bool met) {
    std::printf("  %-58s %10.3f %-5s | %-34s %10.3f | ratio %8.3f | goal %s %s\n", figure, value,
                "us", baseline, base, ratio, goal, met ? "met" : "missed");
    std::printf("RESULT\t%s\t%.4f\tus\t%s\t%.4f\t%.4f\t%s\t%s\n", figure, value, baseline, base,
                ratio, goal, met ? "met" : "missed");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const char* sim = nullptr;
    const char* baseline = nullptr;
    int rounds = 0;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sim") == 0 && i + 1 < argc) {
            sim = argv[++i];
        } else if (std::strcmp(argv[i], "--baseline") == 0 && i + 1 < argc) {
            baseline = argv[++i];
        } else if (std::strcmp(argv[i], "--measure") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        }
    }
    if (sim == nullptr || (rounds <= 0 && baseline == nullptr)) {
        std::fprintf(stderr, "usage: trace_bench --sim SIM (--baseline PROGRAM | --measure N)\n");
        return 2;
    }
    if (rounds > 0) return measure(sim, rounds);

    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    const int per_run = quick ? 200 : 4000;
    const int turns = quick ? 1 : 31;
    const std::string trace_file = std::string(P_tmpdir) + "/vorlix-trace-bench.txt";
    // Each turn runs the three side by side; the ratio of a turn cancels the load of its moment,
    // and the median turn is reported.
    std::vector<double> none, off, on, off_ratio, on_ratio;
    for (int t = 0; t < turns; ++t) {
        const double a = child_median(baseline, sim, per_run, "");
        const double b = child_median(self, sim, per_run, "");
        const double c = child_median(self, sim, per_run, trace_file.c_str());
        std::remove(trace_file.c_str());
        if (a <= 0 || b <= 0 || c <= 0) {
            std::fprintf(stderr, "trace_bench: a measuring run failed\n");
            return 1;
        }
        none.push_back(a);
        off.push_back(b);
        on.push_back(c);
        off_ratio.push_back(b / a);
        on_ratio.push_back(c / a);
    }
    const double off_vs_none = median(off_ratio);
    result("link check at 921600 Bd, trace compiled in but off", median(off),
           "build without trace code", median(none), off_vs_none, "<= 1.01", off_vs_none <= 1.01);
    result("link check at 921600 Bd, trace on into a file", median(on), "build without trace code",
           median(none), median(on_ratio), "report", true);
    return 0;
}
