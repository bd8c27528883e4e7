/*
 * Answers DNS questions over a loopback UDP socket, one datagram at a time. Each datagram goes
 * through reply_to, its reply is sent from the same handler, and only then is the next receive
 * armed. Tests fill the tables and read the question log from their own threads, so mutex_ guards
 * these, while the buffer and the sender address belong to the receive loop.
 */
#include "test_support/fake_dns.hpp"

#include <algorithm>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "web_text/ascii.hpp"

namespace test_support {

namespace {

namespace asio = boost::asio;

constexpr std::uint16_t TYPE_A = 1;
constexpr std::uint16_t TYPE_AAAA = 28;
constexpr std::size_t HEADER = 12;

std::string lower(std::string text) { return web_text::ascii_lowered(text); }

std::uint16_t u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value >> 16));
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

}  // namespace

// Port 0 lets the system pick a free port, read back before the thread starts. The receive must be
// armed before run(), which returns at once when no work is pending.
FakeDns::FakeDns() : socket_(io_, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
  port_ = socket_.local_endpoint().port();
  receive();
  thread_ = std::thread([this] { io_.run(); });
}

FakeDns::~FakeDns() {
  io_.stop();
  thread_.join();
}

void FakeDns::answer(std::string name, std::vector<std::array<std::uint8_t, 4>> v4,
                     std::vector<std::array<std::uint8_t, 16>> v6) {
  std::lock_guard lock(mutex_);
  table_[lower(std::move(name))] = Records{std::move(v4), std::move(v6)};
}

void FakeDns::silent(std::string name) {
  std::lock_guard lock(mutex_);
  silent_.insert(lower(std::move(name)));
}

std::string FakeDns::server() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<FakeDns::Question> FakeDns::questions() const {
  std::lock_guard lock(mutex_);
  return questions_;
}

std::size_t FakeDns::asked(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(questions_.begin(), questions_.end(), [&](const Question& q) { return q.name == name; }));
}

void FakeDns::receive() {
  // One receive is pending at a time, so sender_ still names the asker when the reply is sent.
  socket_.async_receive_from(asio::buffer(buffer_), sender_, [this](boost::system::error_code ec, std::size_t n) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      const std::string reply = reply_to(std::string(buffer_.data(), n));
      if (!reply.empty()) {
        boost::system::error_code ignored;
        socket_.send_to(asio::buffer(reply), sender_, 0, ignored);
      }
    }
    receive();
  });
}

std::string FakeDns::reply_to(const std::string& query) {
  if (query.size() < HEADER || u16(query, 4) != 1) return {};
  // The question's name, label by label (no compression in a question).
  std::string name;
  std::size_t at = HEADER;
  while (at < query.size() && query[at] != 0) {
    const auto length = static_cast<unsigned char>(query[at]);
    // A length above 63 is no plain label and gets no reply. The second test ensures a byte
    // follows the label, where the next length is read.
    if (length > 63 || at + 1 + length >= query.size()) return {};
    if (!name.empty()) name += '.';
    name.append(query, at + 1, length);
    at += 1 + length;
  }
  // The closing zero, the type and the class take five bytes: for "a.b" the zero is at 16 and the
  // question ends at 21.
  if (at + 5 > query.size()) return {};
  const std::size_t question_end = at + 5;
  const std::uint16_t type = u16(query, at + 1);
  name = lower(name);

  std::vector<std::string> records;
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the silent check, so that asked() counts unanswered questions too.
    questions_.push_back(Question{name, type});
    if (silent_.contains(name)) return {};
    auto found = table_.find(name);
    if (found != table_.end()) {
      // Set whatever the type, so a known name without records of that type gets an empty answer,
      // not "no such name".
      known = true;
      if (type == TYPE_A) {
        for (const auto& a : found->second.v4) records.emplace_back(a.begin(), a.end());
      } else if (type == TYPE_AAAA) {
        for (const auto& a : found->second.v6) records.emplace_back(a.begin(), a.end());
      }
    }
  }

  std::string out;
  put16(out, u16(query, 0));  // the id
  // An answer, authoritative, recursion as asked and available; rcode 3 (no
  // such name) for a name not in the table.
  const std::uint16_t rd = u16(query, 2) & 0x0100;
  // With recursion asked, a known name gives 0x8580 and an unknown one 0x8583.
  put16(out, static_cast<std::uint16_t>(0x8480 | rd | (known ? 0 : 3)));
  put16(out, 1);
  put16(out, static_cast<std::uint16_t>(records.size()));
  put16(out, 0);
  put16(out, 0);
  out.append(query, HEADER, question_end - HEADER);
  for (const auto& data : records) {
    // The top two bits mark a pointer; the rest is offset 12, where the question starts.
    put16(out, 0xC00C);  // the question's name
    put16(out, type);
    put16(out, 1);  // IN
    put32(out, 60);
    put16(out, static_cast<std::uint16_t>(data.size()));
    out += data;
  }
  return out;
}

}  // namespace test_support
