#pragma once

// wrk (Debian package) run from a bench: its requests per second over
// loopback, and the answers it counted as neither 2xx nor 3xx.
//
//   auto got = bench::wrk::run(url, {"Authorization: Bearer x"}, 3);

#include <cstdio>
#include <string>
#include <vector>

namespace bench::wrk {

struct Figures {
  double requests_per_second = 0;
  long not_2xx_or_3xx = 0;
  bool ok = false;
};

// Two threads, 16 connections for `seconds`, with each of `headers`.
inline Figures run(const std::string& url, const std::vector<std::string>& headers, int seconds) {
  std::string command = "wrk -t2 -c16 -d" + std::to_string(seconds) + "s ";
  for (const std::string& header : headers) command += "-H '" + header + "' ";
  command += "'" + url + "' 2>&1";
  Figures out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char line[512];
  while (fgets(line, sizeof(line), pipe)) {
    const std::string text(line);
    if (text.find("Requests/sec:") != std::string::npos) {
      out.requests_per_second = std::stod(text.substr(text.find(':') + 1));
      out.ok = true;
    }
    if (text.find("Non-2xx or 3xx responses:") != std::string::npos) {
      out.not_2xx_or_3xx = std::stol(text.substr(text.find(':') + 1));
    }
  }
  pclose(pipe);
  return out;
}

}  // namespace bench::wrk
