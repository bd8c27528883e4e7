#include "signin/machine_list.hpp"

#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "signin_test_ids.hpp"

#include "test_support/eventually.hpp"
#include "test_support/spawned.hpp"
#include "platform_words/words.hpp"

namespace {

namespace asio = boost::asio;
using tessaline_desktop::host::Own;
using tessaline_desktop::signin::judge_machine_list;
using tessaline_desktop::signin::list_machines;
using tessaline_desktop::signin::Machine;
using tessaline_desktop::signin::machine_rows;
using tessaline_desktop::signin::MachineList;
using tessaline_desktop::signin::MachineListError;

using signin_tests::MAC;
constexpr const char* OTHER = "10000000-0000-4000-8000-000000000002";

TEST(MachineRows, ReadsEachLineAndSkipsTheOnesThatMakeNoMachine) {
  struct Case {
    std::string text;
    std::vector<Machine> rows;
  };
  const std::string mac = MAC;
  const std::vector<Case> cases = {
      {mac + "\tMia's Mac\n", {{mac, "Mia's Mac"}}},
      {mac + "\tMia's Mac\r\n", {{mac, "Mia's Mac"}}},
      {mac + "\tlast line\xC2\xA0", {{mac, "last line"}}},
      {mac + "\t  padded  \nnot-a-uuid\tname\n" + mac + "\n" + mac + "\t   \n", {{mac, "padded"}}},
      {mac + "\tname\twith a tab\n", {{mac, "name\twith a tab"}}},
      {"{" + mac + "}\tbraced\n", {{"{" + mac + "}", "braced"}}},
      {"urn:uuid:" + mac + "\turn\n", {{"urn:uuid:" + mac, "urn"}}},
      {"10000000000040008000000000000001\tplain hex\n", {{"10000000000040008000000000000001", "plain hex"}}},
      {" " + mac + "\tspace before the id\n", {}},
      {mac + "\tone\n" + mac + "\tone again\n", {{mac, "one"}, {mac, "one again"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(machine_rows(c.text), c.rows) << c.text;
}

TEST(MachineListAnswer, EachFailureHasItsSentenceAndAgentLine) {
  const std::string mac = MAC;
  struct Case {
    unsigned status;
    bool offline;
    std::string body;
    MachineList expected;
  };
  const std::string long_body(1000, 'x');
  const std::vector<Case> cases = {
      {200, false, mac + "\tMac\n", std::vector<Machine>{{mac, "Mac"}}},
      {200, false, "", std::vector<Machine>{}},
      {200, true, mac + "\tMac\n", std::vector<Machine>{{mac, "Mac"}}},
      {200,
       true,
       "",
       std::unexpected(MachineListError{
           "Morvane can\u2019t be reached from " TESSALINE_WORD_THIS_COMPUTER
           ", so your machines can\u2019t be listed. Check " TESSALINE_WORD_THIS_COMPUTER "\u2019s "
           "connection.",
           "machine_list_offline: morvane-auth gave no answer and no machine on " TESSALINE_WORD_THIS_COMPUTER
           " holds a valid pass; fix: "
           "restore the connection, then open the menu again"})},
      {401,
       false,
       "  Sign in first.\n",
       std::unexpected(MachineListError{"Sign in to Tessaline to see your machines.",
                                        "machine_list_signed_out: HTTP 401: Sign in first."})},
      {500,
       false,
       long_body,
       std::unexpected(MachineListError{
           "Your machines can\u2019t be listed just now. Try again in a moment.",
           "machine_list_failed: HTTP 500: " + std::string(300, 'x') + "; fix: open All Machines, which says why"})},
      {302,
       false,
       "",
       std::unexpected(MachineListError{"Your machines can\u2019t be listed just now. Try again in a moment.",
                                        "machine_list_failed: HTTP 302: ; fix: open All Machines, which says why"})},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_machine_list(c.status, c.offline, c.body), c.expected) << c.status;
}

// The host's own router as the list sees it: the machine list page answers
// what the test sets, and only to the window's host and cookie.
struct ListPage {
  unsigned status = 200;
  std::string body;
  bool offline = false;
  std::vector<std::string> seen;
};

Own own_of(ListPage& page) {
  net::Router router;
  router.get("/tessalines/", [&page](net::Request request) -> asio::awaitable<net::Response> {
    page.seen.push_back(std::string(request.header("host").value_or("")) + "|" +
                        std::string(request.header("cookie").value_or("")) + "|" +
                        std::string(request.header("accept").value_or("")) + "|" +
                        (request.peer() ? request.peer()->address : std::string("none")));
    net::Response answer = net::Response::text(static_cast<std::uint16_t>(page.status), page.body);
    if (page.offline) answer.headers().set("x-tessaline-offline", "1");
    co_return answer;
  });
  return Own{"127.0.0.1:4100", "http://127.0.0.1:4100", "morvane_desktop_4100=abc", router.handler()};
}

MachineList ask(Own own) {
  asio::io_context io;
  auto future = test_support::spawn_future(io.get_executor(), list_machines(std::move(own)));
  io.run();
  return test_support::take(future);
}

TEST(ListMachines, AsksTheHostsOwnListPageAsTheWindow) {
  ListPage page;
  page.body = std::string(MAC) + "\tMia's Mac\n" + OTHER + "\tbuild box\n";
  auto listed = ask(own_of(page));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, (std::vector<Machine>{{MAC, "Mia's Mac"}, {OTHER, "build box"}}));
  EXPECT_EQ(page.seen, std::vector<std::string>{"127.0.0.1:4100|morvane_desktop_4100=abc|text/plain|127.0.0.1"});
}

TEST(ListMachines, ABodyOverTheLimitIsRefusedWhateverItsLines) {
  ListPage page;
  page.body = std::string(MAC) + "\tMac\n";
  page.body.resize(262'145, 'x');
  auto listed = ask(own_of(page));
  EXPECT_EQ(listed,
            MachineList(std::unexpected(MachineListError{"Tessaline could not read your machines.",
                                                         "machine_list_too_large: the answer passed 262144 bytes"})));
  page.body.resize(262'144);
  EXPECT_TRUE(ask(own_of(page)).has_value());
}

TEST(ListMachines, AnOfflineEmptyListIsTheOfflineFailure) {
  ListPage page;
  page.offline = true;
  auto listed = ask(own_of(page));
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().agent.starts_with("machine_list_offline: "));
}

}  // namespace
