// Who listens on a port: the one check over listener records, the kernel's
// TCP tables read from text, a /proc of the test's own, and a real
// listener the test opens.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "local_fixture.hpp"
#include "tessaline_web/local/listeners.hpp"
#include "test_support/spawned.hpp"

namespace local_fixture {
namespace {

TEST(ListenersAreOurs, EveryCountedRecordMustBeThisUsersDaemon) {
  using L = Listener;
  struct Case {
    std::vector<Listener> records;
    std::uint32_t uid;
    bool ours;
  };
  const std::vector<Case> cases = {
      {{L{"morvane-tessaline", 501}}, 501, true},
      {{L{"morvane-tessaline", 501}}, 502, false},
      {{L{"claude-tessaline", 501}}, 501, true},
      {{L{"current", 501}}, 501, true},
      {{L{"morvane-tessalin", 501}}, 501, false},  // the name cut to 15 bytes is no daemon's
      {{L{"morvane-tessaline", 501}, L{"nginx", 501}}, 501, false},
      {{L{"morvane-tessaline", 501}, L{"current", 501}}, 501, true},
      {{}, 501, false},
      {{L{std::nullopt, 501}}, 501, false},                  // a user id alone counts and is not ours
      {{L{"morvane-tessaline", std::nullopt}}, 501, false},  // so does a command alone
      {{L{std::nullopt, std::nullopt}}, 501, false},         // counts nothing
      {{L{std::nullopt, std::nullopt}, L{"current", 501}}, 501, true},
      {{L{"current", 501}, L{std::nullopt, 0}}, 501, false},  // a hidden listener of another account
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(local::listeners_are_ours(cases[i].records, cases[i].uid), cases[i].ours) << "case " << i;
  }
}

// Lines as the kernel writes them (fields cut after the inode).
constexpr const char* TCP_TABLE =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:0C2B 00000000:0000 0A 00000000:00000000 00:00000000 00000000   501        0 40001 1 0\n"
    "   1: 00000000:0C2B 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 40002 1 0\n"
    "   2: 0100007F:0C2B 0100007F:9C40 01 00000000:00000000 00:00000000 00000000   501        0 40003 1 0\n"
    "   3: 0100007F:0C2C 00000000:0000 0A 00000000:00000000 00:00000000 00000000   501        0 40004 1 0\n"
    "   4: 0100007F:0C2B 00000000:0000 0A 00000000:00000000 00:00000000 00000000   501        0 0 1 0\n"
    "   5: garbage line\n"
    "   6: 0100007F:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000   501        0 40005 1 0\n";
constexpr const char* TCP6_TABLE =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:0C2B 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000   501        0 50001 1 0\n";

TEST(ListeningSockets, PicksTheListeningSocketsOfThePort) {
  using S = local::ListeningSocket;
  EXPECT_EQ(local::listening_sockets(TCP_TABLE, 3115), (std::vector<S>{{40001, 501}, {40002, 0}}));
  EXPECT_EQ(local::listening_sockets(TCP_TABLE, 3116), (std::vector<S>{{40004, 501}}));
  EXPECT_EQ(local::listening_sockets(TCP6_TABLE, 3115), (std::vector<S>{{50001, 501}}));
  EXPECT_TRUE(local::listening_sockets(TCP_TABLE, 3117).empty());
  EXPECT_TRUE(local::listening_sockets("", 3115).empty());

  EXPECT_EQ(local::socket_inode("socket:[40001]"), 40001u);
  for (const char* link : {"pipe:[40001]", "socket:[]", "socket:[12x]", "/dev/null", "socket:[1"}) {
    EXPECT_EQ(local::socket_inode(link), std::nullopt) << link;
  }
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(ProcListenerLookup, ReadsProcessesFromAProcOfItsOwn) {
  TempFolder proc;
  const std::string root = proc.path();
  ::mkdir((root + "/net").c_str(), 0700);
  EXPECT_FALSE(local::ProcListenerLookup(root).read(3115)) << "no table at all is a failure";

  write_text(root + "/net/tcp", TCP_TABLE);  // no tcp6 table: a kernel without IPv6
  // Process 10 holds socket 40001 twice and runs the daemon; process 11
  // holds nothing of the port; socket 40002 has no visible holder.
  for (const char* pid : {"10", "11"}) {
    ::mkdir((root + "/" + pid).c_str(), 0700);
    ::mkdir((root + "/" + pid + "/fd").c_str(), 0700);
  }
  ASSERT_EQ(::symlink("socket:[40001]", (root + "/10/fd/3").c_str()), 0);
  ASSERT_EQ(::symlink("socket:[40001]", (root + "/10/fd/7").c_str()), 0);
  ASSERT_EQ(::symlink("/usr/local/bin/morvane-tessaline (deleted)", (root + "/10/exe").c_str()), 0);
  write_text(root + "/10/status", "Name:\tmorvane-tessali\nUid:\t501\t501\t501\t501\n");
  ASSERT_EQ(::symlink("socket:[40004]", (root + "/11/fd/3").c_str()), 0);
  ASSERT_EQ(::symlink("/usr/bin/other", (root + "/11/exe").c_str()), 0);
  write_text(root + "/11/status", "Uid:\t502\t502\t502\t502\n");

  const auto found = local::ProcListenerLookup(root).read(3115);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (std::vector<Listener>{{"morvane-tessaline", 501u}, {std::nullopt, 0u}}));
  EXPECT_FALSE(local::listeners_are_ours(*found, 501));

  const auto other = local::ProcListenerLookup(root).read(3116);
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, (std::vector<Listener>{{"other", 502u}}));
  const auto nobody = local::ProcListenerLookup(root).read(3117);
  ASSERT_TRUE(nobody);
  EXPECT_TRUE(nobody->empty());
}

// This process's executable name, as the lookup reads it.
std::string own_command() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  std::string path(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(path.rfind('/') + 1);
}

TEST(ProcListenerLookup, FindsThisProcessListeningOnARealPort) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor v4(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const Port port = v4.local_endpoint().port();
  const std::vector<Listener> me = {Listener{own_command(), static_cast<std::uint32_t>(::getuid())}};

  const auto found = local::ProcListenerLookup().read(port);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, me);
  // This test program is no daemon.
  EXPECT_FALSE(local::listeners_are_ours(*found, static_cast<std::uint32_t>(::getuid())));

  // On IPv6 too, when this computer has it.
  boost::system::error_code error;
  asio::ip::tcp::acceptor v6(io);
  v6.open(asio::ip::tcp::v6(), error);
  if (!error) v6.bind(asio::ip::tcp::endpoint(asio::ip::address_v6::loopback(), 0), error);
  if (!error) v6.listen(asio::socket_base::max_listen_connections, error);
  if (!error) {
    const auto found6 = local::ProcListenerLookup().read(v6.local_endpoint().port());
    ASSERT_TRUE(found6);
    EXPECT_EQ(*found6, me);
  }

  v4.close();
  const auto after = local::ProcListenerLookup().read(port);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

// The awaitable form reads on the lookup's own threads and answers the
// same records; a look may stop waiting for it at any time.
TEST(ProcListenerLookup, TheAwaitableFormReadsOnItsOwnThreads) {
  namespace asio = boost::asio;
  runtime::Runtime rt{2};
  asio::ip::tcp::acceptor v4(rt.executor(), asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const Port port = v4.local_endpoint().port();
  const std::vector<Listener> me = {Listener{own_command(), static_cast<std::uint32_t>(::getuid())}};
  auto lookup = std::make_shared<local::ProcListenerLookup>();
  std::vector<std::future<std::expected<std::vector<Listener>, std::string>>> pending;
  for (int i = 0; i < 8; ++i) {
    pending.push_back(test_support::spawn_future(rt.executor(), lookup->listeners(port)));
  }
  for (auto& p : pending) {
    const auto found = p.get();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, me);
  }
  v4.close();
  rt.shutdown();
}

}  // namespace
}  // namespace local_fixture
