// soak: starts the built service (or attaches to a running one), drives many connections of
// pipelined mixed requests at it, checks every answer byte for byte, then checks that the service
// still runs and holds no more descriptors than before. Exit status 0 only when all of that holds.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tests/soak/answer_reader.hpp"
#include "tests/soak/load_run.hpp"
#include "tests/soak/service_process.hpp"

namespace {

using namespace vostrend::testing;
using Clock = std::chrono::steady_clock;

// The defaults named here are copied by hand from Options, so the two must change together.
constexpr const char* kUsage =
    "usage: soak --binary PATH | --attach PID:PORT --dir DIR\n"
    "            [--connections N] [--requests M] [--pipeline W] [--threads T] [--seed S]\n"
    "            [--deadline SECONDS] [--stall SECONDS] [--fd-wait SECONDS] [--reports K]\n"
    "            [--keep]\n"
    "  --binary    the service to start in a fresh directory on a free loopback port\n"
    "  --attach    a service already running (its working directory given by --dir)\n"
    "  --requests  total over all connections (default 10000; connections default 100)\n"
    "  --pipeline  most requests in flight on one connection (default 16)\n"
    "  --deadline  the whole load must be done within this (default 900 s)\n"
    "  --stall     a connection waiting this long for a byte fails (default 30 s)\n"
    "  --fd-wait   how long the descriptor count may take to come back (default 10 s)\n"
    "  --keep      leave the working directory (with the service's output) in place\n";

struct Options {
  std::string binary;
  pid_t attachPid = 0;
  std::uint16_t attachPort = 0;
  std::string dir;
  std::uint32_t connections = 100;
  std::uint64_t requests = 10000;
  std::uint32_t pipeline = 16;
  // 0 stands for not given. parseOptions refuses an explicit 0 and replaces this one with a number
  // based on the hardware.
  std::uint32_t threads = 0;
  std::uint64_t seed = 1;
  std::uint64_t deadlineSeconds = 900;
  std::uint64_t stallSeconds = 30;
  std::uint64_t fdWaitSeconds = 10;
  std::uint32_t reports = 5;
  bool keep = false;
};

// The whole text must be a number that fits the type. For a 16-bit port, 8080 passes, while 80x,
// 70000, -1 and an empty text all fail.
template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Returns nothing for any mistake, and main then prints the usage. Flags may come in any order,
// and a repeated one overwrites the earlier value, so checks that involve several options wait
// until after the loop.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // The one flag without a value is handled first, before the next argument is taken as a value.
    if (flag == "--keep") {
      o.keep = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    bool ok = true;
    if (flag == "--binary") {
      // The service starts in a directory of its own: a relative path would no longer name it.
      std::error_code ignored;
      // If the path can't be made absolute the result is empty, which the check after the loop
      // treats as no binary given.
      o.binary = std::filesystem::absolute(value, ignored).string();
    } else if (flag == "--dir") {
      o.dir = value;
    } else if (flag == "--attach") {
      const std::size_t colon = value.find(':');
      // Takes PID:PORT, so 4242:8080 gives pid 4242 and port 8080. The pid must be positive
      // because kill gives 0 and negative numbers other meanings, such as a whole process group.
      ok = colon != std::string_view::npos && parseNumber(value.substr(0, colon), o.attachPid) &&
           parseNumber(value.substr(colon + 1), o.attachPort) && o.attachPid > 0;
    } else if (flag == "--connections") {
      ok = parseNumber(value, o.connections) && o.connections > 0;
    } else if (flag == "--requests") {
      ok = parseNumber(value, o.requests);
    } else if (flag == "--pipeline") {
      ok = parseNumber(value, o.pipeline) && o.pipeline > 0;
    } else if (flag == "--threads") {
      ok = parseNumber(value, o.threads) && o.threads > 0;
    } else if (flag == "--seed") {
      ok = parseNumber(value, o.seed);
    } else if (flag == "--deadline") {
      ok = parseNumber(value, o.deadlineSeconds) && o.deadlineSeconds > 0;
    } else if (flag == "--stall") {
      ok = parseNumber(value, o.stallSeconds) && o.stallSeconds > 0;
    } else if (flag == "--fd-wait") {
      ok = parseNumber(value, o.fdWaitSeconds);
    } else if (flag == "--reports") {
      ok = parseNumber(value, o.reports);
    } else {
      ok = false;
    }
    if (!ok) {
      // The index has already moved on to the value, so the flag is one place back.
      std::fprintf(stderr, "soak: bad option %s %s\n", argv[i - 1], argv[i]);
      return std::nullopt;
    }
  }
  const bool attach = o.attachPid > 0;
  // Exactly one of --binary and --attach must be given: the two sides are equal both when neither
  // is there and when both are. Attaching also needs --dir, since the avatars have to go where
  // that service runs.
  if (attach == !o.binary.empty() || (attach && o.dir.empty())) return std::nullopt;
  // Ensures that an even split leaves no connection without a request.
  if (o.requests < o.connections) {
    std::fprintf(stderr, "soak: fewer requests than connections\n");
    return std::nullopt;
  }
  if (o.threads == 0) {
    // The service takes every hardware thread it may; the client gets a share of them.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    // A third of the hardware threads, kept between 1 and 4: 2 threads give 1, 8 give 2 and 64
    // give 4.
    o.threads = std::clamp(hardware / 3, 1u, 4u);
  }
  return o;
}

// Each connection is a descriptor here and one in the service, which inherits the limit.
bool raiseDescriptorLimit(std::uint32_t connections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  // A process may raise its soft limit up to the hard one without privileges. The limit is read
  // back afterwards, so the test below uses the value in force even if the raise failed.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // The 256 extra leave room for descriptors that aren't connections. 1000 connections need a
  // limit of at least 1256. The cast widens the count before the addition, so it can't wrap at 32
  // bits.
  if (limit.rlim_cur < static_cast<rlim_t>(connections) + 256) {
    std::fprintf(stderr, "soak: %u connections need more descriptors than the limit of %llu\n",
                 connections, static_cast<unsigned long long>(limit.rlim_cur));
    return false;
  }
  return true;
}

// The service's descriptor count once it holds still (the probe connection may still be open).
int settledDescriptors(pid_t pid) {
  int last = openDescriptors(pid);
  int same = 0;
  // Settled means three readings in a row equal to the one before, 50 ms apart. Readings of 9, 8,
  // 8, 8, 8 stop after the fourth round. After 60 rounds, about 3 seconds, the latest count is
  // used even if it still moves.
  for (int i = 0; i < 60 && same < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int now = openDescriptors(pid);
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

// Reads at most limit bytes from the start. The buffer is made at full size and then cut to what
// fread delivered, so a short file leaves no trailing zeros. A file that can't be opened gives an
// empty text.
std::string fileText(const std::string& path, std::size_t limit) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  std::string text(limit, '\0');
  text.resize(std::fread(text.data(), 1, limit, f));
  std::fclose(f);
  return text;
}

std::uintmax_t fileSize(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // On error file_size returns the largest possible value, which would look like a huge output, so
  // 0 is reported instead.
  return ec ? 0 : size;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> parsed = parseOptions(argc, argv);
  if (!parsed) {
    std::fputs(kUsage, stderr);
    // Status 2 means the run could not be set up, which keeps it apart from 1, a load that ran and
    // failed.
    return 2;
  }
  const Options& o = *parsed;
  if (!raiseDescriptorLimit(o.connections)) return 2;
  const Clock::time_point begun = Clock::now();

  // Before any thread starts: the service is forked from here.
  std::optional<WorkDir> work;
  // Declared before the service, so it is destroyed after it: on every return the started process
  // is ended first and its directory removed next.
  if (!o.binary.empty()) work.emplace();
  const std::string dir = work ? work->path() : o.dir;
  // Only a failed mkdtemp leaves this empty, because parseOptions refuses to attach without a
  // directory. Nothing that could change errno should come between the two, as perror reads it.
  if (dir.empty()) {
    std::perror("soak: mkdtemp");
    return 2;
  }
  if (work && o.keep) work->keep();
  std::string error;
  // The files must be in place before the mix is built, because the returned map supplies both the
  // avatar targets and the contents that the answers are checked against.
  const AvatarFiles avatars = writeAvatars(dir, o.seed, error);
  if (!error.empty()) {
    std::fprintf(stderr, "soak: %s\n", error.c_str());
    return 2;
  }

  // An optional, because a ServiceProcess can't be assigned: each attempt below constructs a new
  // one in place.
  std::optional<ServiceProcess> service;
  std::uint16_t port = o.attachPort;
  if (o.binary.empty()) {
    service.emplace(ServiceProcess::attach(o.attachPid));
    std::error_code ec1, ec2;
    const auto cwd =
        std::filesystem::canonical("/proc/" + std::to_string(o.attachPid) + "/cwd", ec1);
    const auto wanted = std::filesystem::canonical(dir, ec2);
    // Both paths are resolved first, so a symbolic link to the same directory still compares
    // equal. If they differ, the avatars were written where this process doesn't run, and they are
    // removed again.
    if (ec1 || ec2 || cwd != wanted) {
      std::fprintf(stderr, "soak: process %d does not run in %s\n", o.attachPid, dir.c_str());
      removeAvatars(dir, avatars);
      return 2;
    }
    if (!waitUntilAccepting(*service, port, std::chrono::seconds(10))) {
      std::fprintf(stderr, "soak: nothing accepts on 127.0.0.1:%u\n", port);
      removeAvatars(dir, avatars);
      return 2;
    }
  } else {
    // The free port can be taken by someone else before the service binds it: try another.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port = freePort();
      service.emplace(ServiceProcess::start(o.binary, dir, port));
      if (service->pid() <= 0) {
        std::perror("soak: fork");
        return 2;
      }
      if (waitUntilAccepting(*service, port, std::chrono::seconds(10))) break;
      // Stopping comes before the message because endText has nothing to say until the process is
      // reaped.
      service->stop();
      std::fprintf(stderr, "soak: the service did not accept on port %u (%s); stderr: %s\n", port,
                   service->endText().c_str(), fileText(dir + "/stderr.txt", 2000).c_str());
      // Emptying it after a failed attempt is what lets the test after the loop tell three
      // failures from a success.
      service.reset();
    }
    if (!service) return 2;
  }
  const pid_t pid = service->pid();
  // The baseline for the leak check, so it has to be taken before the load opens its first
  // connection.
  const int fdsBefore = settledDescriptors(pid);

  // Built only now because the Host field carries the port, which for a started service is known
  // only after the loop above.
  const RequestMix mix(avatars, "127.0.0.1:" + std::to_string(port));
  std::printf(
      "soak: pid %d on 127.0.0.1:%u, %u connections, %llu requests, pipeline up to %u, "
      "%u threads, seed %llu, %zu request kinds (%zu end a connection)\n",
      pid, port, o.connections, static_cast<unsigned long long>(o.requests), o.pipeline, o.threads,
      static_cast<unsigned long long>(o.seed), mix.size(), mix.closingKinds());
  // Shows the line before the long load even when stdout is a pipe or a file and therefore
  // buffered.
  std::fflush(stdout);

  // Sampled while the load runs, to show how many descriptors the connections took.
  std::atomic<bool> loadDone{false};
  std::atomic<int> fdsPeak{fdsBefore};
  std::thread sampler([&] {
    while (!loadDone.load()) {
      // The separate load and store lose no update because this thread is the only writer. A
      // reading of -1 can't lower the peak.
      fdsPeak.store(std::max(fdsPeak.load(), openDescriptors(pid)));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  LoadOptions load;
  load.port = port;
  load.connections = o.connections;
  load.requests = o.requests;
  load.pipeline = o.pipeline;
  load.threads = o.threads;
  load.seed = o.seed;
  load.stallLimit = std::chrono::seconds(o.stallSeconds);
  // Counted from here, so the time spent starting the service doesn't shorten the load.
  load.deadline = Clock::now() + std::chrono::seconds(o.deadlineSeconds);
  load.reportLimit = o.reports;
  const Clock::time_point loadBegun = Clock::now();
  const LoadCounts counts = runLoad(load, mix);
  const double loadSeconds = secondsSince(loadBegun);
  // Must be set before the join, or the sampler would loop on and the join would never return.
  loadDone.store(true);
  sampler.join();

  // The server lingers up to 500 ms on a connection it closes; give the count time to come back.
  int fdsAfter = openDescriptors(pid);
  const Clock::time_point fdDeadline = Clock::now() + std::chrono::seconds(o.fdWaitSeconds);
  // Ends as soon as the count is back at or below the baseline. With 12 before and 15 after, it
  // polls every 50 ms until 12 is reached or the time is up. A count of -1 ends it too, and the
  // verdict below rejects that.
  while (fdsAfter > fdsBefore && Clock::now() < fdDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fdsAfter = openDescriptors(pid);
  }
  // Must be asked before stop(), which ends a started service itself and would make a surviving
  // one look dead.
  const bool running = service->running();
  const std::string endText = running ? "" : service->endText();
  service->stop();
  // Only an attached service's directory needs this, as a WorkDir removes its own contents unless
  // kept.
  if (o.binary.empty()) removeAvatars(dir, avatars);

  // The rate counts wrong answers as well as right ones, since both were received. The text built
  // for an ended service is a temporary that lives until the whole printf call is done, so its
  // pointer stays valid.
  std::printf(
      "requests: planned %llu, sent %llu, right %llu, wrong %llu, missing %llu, unsent %llu\n"
      "connections: peak open %u, connect failures %llu, ended early by the server %llu, "
      "stray bytes %llu, stalled %llu%s\n"
      "load: %.2f s, %.0f answers/s, %.2f GB received\n"
      "service descriptors: %d before, %d after (peak %d); %s\n",
      static_cast<unsigned long long>(counts.planned), static_cast<unsigned long long>(counts.sent),
      static_cast<unsigned long long>(counts.right), static_cast<unsigned long long>(counts.wrong),
      static_cast<unsigned long long>(counts.missing),
      static_cast<unsigned long long>(counts.unsent), counts.peakOpen,
      static_cast<unsigned long long>(counts.connectFailures),
      static_cast<unsigned long long>(counts.earlyCloses),
      static_cast<unsigned long long>(counts.strayBytes),
      static_cast<unsigned long long>(counts.stalls),
      counts.deadlinePassed ? ", deadline passed" : "", loadSeconds,
      loadSeconds > 0 ? static_cast<double>(counts.right + counts.wrong) / loadSeconds : 0.0,
      static_cast<double>(counts.bytesReceived) / 1e9, fdsBefore, fdsAfter, fdsPeak.load(),
      running ? "still running" : ("ended: " + endText).c_str());
  // Only a started service has its output redirected into these files.
  if (!o.binary.empty()) {
    const std::uintmax_t errBytes = fileSize(dir + "/stderr.txt");
    std::printf("service output: %ju bytes on stdout, %ju on stderr%s%s\n",
                fileSize(dir + "/stdout.txt"), errBytes, errBytes > 0 ? "; stderr begins: " : "",
                errBytes > 0 ? escapeBytes(fileText(dir + "/stderr.txt", 400), 400).c_str() : "");
    if (o.keep) std::printf("working directory kept: %s\n", dir.c_str());
  }

  // The counts overlap on purpose of being strict: each kind of failure is enough by itself. The
  // descriptor counts must also be non-negative, because an unreadable count of -1 would otherwise
  // pass as being no more than before. Fewer descriptors than at the start are accepted.
  const bool passed = counts.wrong == 0 && counts.missing == 0 && counts.unsent == 0 &&
                      counts.sent == counts.planned && counts.right == counts.planned &&
                      counts.connectFailures == 0 && counts.earlyCloses == 0 &&
                      counts.strayBytes == 0 && counts.stalls == 0 && !counts.deadlinePassed &&
                      fdsBefore >= 0 && fdsAfter >= 0 && fdsAfter <= fdsBefore && running;
  std::printf("%s in %.2f s\n", passed ? "PASS" : "FAIL", secondsSince(begun));
  return passed ? 0 : 1;
}
