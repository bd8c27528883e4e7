// The update download and check of a 200 MiB release from the stand-in
// world's https feed on loopback, beside `minisign -V` (Debian's) checking
// the same file's signature, in the same run: wall time and peak resident
// memory of each, as ratios.
//
// Each side runs in a fresh process of its own (this program started again
// for ours), so that its peak memory (`wait4`'s ru_maxrss) is its alone:
// ours is the feed updater's download
// (streamed into a file beside a stand-in program, hashed as it arrives)
// and both signature checks; the feed serves from this parent process. The
// signature is made by minisign itself, so the two check the same bytes
// against the same signature. Rounds alternate the two; medians are shown.
//
//   update_download_bench [MiB] [rounds]     (defaults: 200 and 3)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "net/client.hpp"
#include "net/tls.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_desktop/feed_updater.hpp"
#include "test_support/update_feed.hpp"

namespace {

namespace asio = boost::asio;
using namespace tessaline_desktop::update;

struct Figure {
  double seconds = 0;
  double peak_mib = 0;
  bool ok = false;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `work` in a child; its exit status says whether it succeeded.
template <typename Work>
Figure in_child(Work work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Figure{elapsed, static_cast<double>(usage.ru_maxrss) / 1024.0, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

// Ours, in the process started again: the settings come in the environment.
int download_child() {
  auto get = [](const char* name) { return std::string(std::getenv(name) != nullptr ? std::getenv(name) : ""); };
  runtime::Runtime child(1);
  net::ClientOptions options;
  options.tls =
      net::TlsContext::make(net::TlsOptions{.system_trust = false, .ca_file = {}, .ca_pem = read_file(get("BENCH_CA"))})
          .value();
  FeedUpdater updater(net::Client(child.executor(), std::move(options)),
                      FeedOptions{.manifest_url = {},
                                  .public_key = get("BENCH_KEY"),
                                  .running_version = "1.0.1",
                                  .installed = get("BENCH_INSTALLED")});
  Offer offer{.version = "1.0.2",
              .current = "1.0.1",
              .notes = std::nullopt,
              .url = get("BENCH_URL"),
              .signature = get("BENCH_SIGNATURE")};
  const Progress none;
  auto done = asio::co_spawn(child.executor(), updater.download(offer, none), asio::use_future).get();
  if (!done) {
    std::fprintf(stderr, "ours: %s\n", done.error().c_str());
    return 1;
  }
  std::filesystem::remove(done->file);
  return 0;
}

int main(int argc, char** argv) {
  if (std::getenv("BENCH_URL") != nullptr) return download_child();
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "update_download_bench: minisign is not installed (scripts/bootstrap installs it)\n");
    return 77;
  }
  char folder_template[] = "/tmp/tessaline-update-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(folder_template);
  const auto release = dir / "tessaline-desktop-1.0.2-linux-x86_64";
  {
    std::ofstream out(release, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::uint64_t i = 0; i < mib; ++i) {
      for (std::size_t j = 0; j < block.size(); j += 8) block[j] = static_cast<char>((i * 131 + j) & 0xFF);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  // Joined in place: g++ 12 at -O3 takes `"'" + text` for an overlapping
  // copy (a false -Wrestrict), and the build keeps -Werror.
  std::string q(1, '\'');
  q += dir.string();
  if (std::system(("minisign -G -W -p " + q + "/k.pub' -s " + q + "/k.key' >/dev/null 2>&1").c_str()) != 0 ||
      std::system(("minisign -S -s " + q + "/k.key' -m '" + release.string() +
                   "' -t 'file:" + release.filename().string() + "\tversion:1.0.2' >/dev/null 2>&1")
                      .c_str()) != 0) {
    std::fprintf(stderr, "update_download_bench: minisign could not make the key or the signature\n");
    return 1;
  }
  const std::string public_key = test_support::base64(read_file(dir / "k.pub"));
  const std::string signature = read_file(release.string() + ".minisig");

  runtime::Runtime rt(2);
  auto feed = test_support::UpdateFeed::start(rt.executor(), "1.0.1").value();
  feed->offer(
      test_support::FeedOffer::newer,
      test_support::FeedRelease{
          .version = "1.0.2", .file_name = release.filename().string(), .notes = {}, .bytes = {}, .file = release});
  Offer offer{.version = "1.0.2",
              .current = "1.0.1",
              .notes = std::nullopt,
              .url = fmt::format("https://127.0.0.1:{}/downloads/{}", feed->port(), release.filename().string()),
              .signature = test_support::base64(signature)};
  const std::string ca = feed->ca_pem();
  const auto installed = dir / "install" / "tessaline_desktop";
  std::filesystem::create_directories(installed.parent_path());

  std::ofstream(dir / "ca.pem") << ca;
  auto ours = [&] {
    ::setenv("BENCH_CA", (dir / "ca.pem").c_str(), 1);
    ::setenv("BENCH_KEY", public_key.c_str(), 1);
    ::setenv("BENCH_INSTALLED", installed.c_str(), 1);
    ::setenv("BENCH_SIGNATURE", offer.signature.c_str(), 1);
    ::setenv("BENCH_URL", offer.url.c_str(), 1);
    ::execl("/proc/self/exe", "update_download_bench", static_cast<char*>(nullptr));
    return false;
  };
  auto theirs = [&] {
    const std::string command = "minisign -V -H -q -p " + q + "/k.pub' -m '" + release.string() + "'";
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    return false;
  };

  std::vector<double> our_time, our_peak, their_time, their_peak;
  for (int round = 0; round < rounds; ++round) {
    auto a = in_child(ours);
    auto b = in_child(theirs);
    if (!a.ok || !b.ok) {
      std::fprintf(stderr, "update_download_bench: a check failed (ours %d, minisign %d)\n", a.ok, b.ok);
      return 1;
    }
    our_time.push_back(a.seconds);
    our_peak.push_back(a.peak_mib);
    their_time.push_back(b.seconds);
    their_peak.push_back(b.peak_mib);
    std::printf("round %d: ours %.2f s %.1f MiB, minisign -V %.2f s %.1f MiB\n",
                round + 1,
                a.seconds,
                a.peak_mib,
                b.seconds,
                b.peak_mib);
  }
  std::printf("%llu MiB, medians of %d rounds\n", static_cast<unsigned long long>(mib), rounds);
  std::printf("download and check / minisign -V time: %.2fx (%.2f s against %.2f s)\n",
              median(our_time) / median(their_time),
              median(our_time),
              median(their_time));
  std::printf("peak resident memory: %.1f MiB against %.1f MiB (%.2fx)\n",
              median(our_peak),
              median(their_peak),
              median(our_peak) / median(their_peak));
  feed.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
