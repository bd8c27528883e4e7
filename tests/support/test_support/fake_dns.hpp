#pragma once

// A fake name server for tests of name look-ups: UDP on 127.0.0.1 at a port
// of its own, answering A and AAAA questions from a table. A name marked
// silent is never answered (its questions are only recorded); any other name
// not in the table is answered "no such name". It runs on its own thread and
// io_context, and records every question it got.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace test_support {

class FakeDns {
 public:
  // One question as it arrived: the name in lower case and the type (1 for
  // A, 28 for AAAA).
  struct Question {
    std::string name;
    std::uint16_t type = 0;
    bool operator==(const Question&) const = default;
  };

  FakeDns();
  ~FakeDns();
  FakeDns(const FakeDns&) = delete;
  FakeDns& operator=(const FakeDns&) = delete;

  // Answers `name` (without regard to case) with these addresses; a family
  // with none is answered with no records.
  void answer(std::string name, std::vector<std::array<std::uint8_t, 4>> v4,
              std::vector<std::array<std::uint8_t, 16>> v6 = {});
  // Never answers `name`.
  void silent(std::string name);

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", the form a resolver is given its servers in.
  std::string server() const;
  std::vector<Question> questions() const;
  // How many questions about `name` came in.
  std::size_t asked(std::string_view name) const;

 private:
  struct Records {
    std::vector<std::array<std::uint8_t, 4>> v4;
    std::vector<std::array<std::uint8_t, 16>> v6;
  };

  void receive();
  // The reply to one datagram, or nothing to send.
  std::string reply_to(const std::string& query);

  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
  std::uint16_t port_ = 0;
  std::array<char, 1500> buffer_{};
  boost::asio::ip::udp::endpoint sender_;

  mutable std::mutex mutex_;
  std::map<std::string, Records> table_;
  std::set<std::string> silent_;
  std::vector<Question> questions_;

  std::thread thread_;
};

}  // namespace test_support
