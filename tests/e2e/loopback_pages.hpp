/*
 * Binds a listening socket in the constructor and answers connections one at a time on a
 * background thread, one request per connection. A test builds the server with a path-to-body
 * table, reads the port to form its addresses, and later asks which paths were requested. The
 * table and the request log are shared between the test's threads and the serving thread, so both
 * are touched only under one mutex once the thread runs.
 */
#pragma once

// A plain HTTP server on one loopback address for the window checks, which
// serve their pages in-process so that they can tell exactly which paths the
// browser asked for (or never asked for).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

// A plain HTTP server on one loopback address: answers each path from its
// table (404 otherwise) and keeps every path asked for.
class Pages {
 public:
  Pages(std::string address, std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
    at.sin_port = 0;
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd_, 16) != 0) {
      std::fprintf(stderr, "FAIL: could not listen on %s\n", address.c_str());
      std::exit(1);
    }
    socklen_t length = sizeof at;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
    // Started last, when the socket listens and every member is constructed, since the thread uses
    // them at once.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listening socket makes a blocked accept fail, which ends the serving loop so
  // that the join can return.
  ~Pages() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  // Returns a copy, so the caller can go through it while further requests are logged.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  bool was_asked(const std::string& path) const { return times_asked(path) > 0; }
  std::size_t times_asked(const std::string& path) const {
    auto all = asked();
    return static_cast<std::size_t>(std::ranges::count(all, path));
  }
  void set(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(body);
  }

 private:
  void serve() {
    for (;;) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // The blank line ending the headers may be split over two reads, so the whole text gathered
      // so far is searched.
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      const auto start = request.find(' ');
      const auto end = request.find(' ', start + 1);
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving the two characters "/a"; a query
      // string stays part of the path.
      std::string path = start == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
      std::string body;
      bool found = false;
      {
        std::lock_guard lock(mutex_);
        // Logged before the answer is sent, unknown paths included, so a page that has loaded is
        // already in the log.
        asked_.push_back(path);
        if (auto page = pages_.find(path); page != pages_.end()) {
          body = page->second;
          found = true;
        }
      }
      // A page "redirect:ADDRESS" sends the browser on to ADDRESS.
      std::string status = found ? "200 OK" : "404 Not Found";
      std::string headers;
      if (body.starts_with("redirect:")) {
        status = "302 Found";
        headers = "Location: " + body.substr(9) + "\r\n";
        body.clear();
      }
      std::string answer = "HTTP/1.1 " + status + "\r\n" + headers +
                           "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                           "Connection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
      std::size_t sent = 0;
      // A write may take only part of the answer, so the rest is sent from where it stopped.
      while (sent < answer.size()) {
        auto put = ::write(client, answer.data() + sent, answer.size() - sent);
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
      }
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> pages_;
  std::vector<std::string> asked_;
};

}  // namespace e2e
