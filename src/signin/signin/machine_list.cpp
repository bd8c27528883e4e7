/*
 * Gets the machine list from the application's own server as plain text and turns it into rows, or
 * into an error with one text for the person and one for logs. list_machines sends the request and
 * reads the body under a cap, judge_machine_list decides by status, offline mark and body, and
 * machine_rows reads the lines. The last two work on plain values and do no input or output.
 */
#include "signin/machine_list.hpp"

#include <utility>

#include <fmt/format.h>

#include "signin/own.hpp"
#include "signin/text.hpp"
#include "web_text/utf8.hpp"
#include "platform_words/words.hpp"

namespace tessaline_desktop::signin {

std::vector<Machine> machine_rows(std::string_view text) {
  std::vector<Machine> rows;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // Moves past the line before any check below can skip it, so the loop always ends. A last line
    // without a line break is read too.
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, tab);
    if (!any_uuid(id)) continue;
    // Just the first tab separates, so a name may hold further tabs.
    const std::string_view name = trim_unicode(line.substr(tab + 1));
    if (name.empty()) continue;
    rows.push_back(Machine{std::string(id), std::string(name)});
  }
  return rows;
}

MachineList judge_machine_list(unsigned status, bool offline, std::string_view body) {
  const std::string text = web_text::utf8_with_replacement(body);
  // A view into `text`, which has to stay alive and unchanged while `trimmed` is used.
  const std::string_view trimmed = trim_unicode(text);
  if (status == 401) {
    return std::unexpected(MachineListError{"Sign in to Tessaline to see your machines.",
                                            fmt::format("machine_list_signed_out: HTTP 401: {}", trimmed)});
  }
  if (status < 200 || status > 299) {
    return std::unexpected(
        MachineListError{"Your machines can\u2019t be listed just now. Try again in a moment.",
                         fmt::format("machine_list_failed: HTTP {}: {}; fix: open All Machines, which says why",
                                     status,
                                     first_chars(trimmed, 300))});
  }
  auto rows = machine_rows(text);
  // The offline mark counts only when no row came out: an offline answer with rows is given as a
  // list, and an empty list without the mark is a success.
  if (rows.empty() && offline) {
    return std::unexpected(MachineListError{
        "Morvane can\u2019t be reached from " TESSALINE_WORD_THIS_COMPUTER
        ", so your machines can\u2019t be listed. "
        "Check " TESSALINE_WORD_THIS_COMPUTER "\u2019s connection.",
        "machine_list_offline: morvane-auth gave no answer and no machine on " TESSALINE_WORD_THIS_COMPUTER
        " holds a valid pass; fix: "
        "restore the connection, then open the menu again"});
  }
  return rows;
}

asio::awaitable<MachineList> list_machines(host::Own own) {
  net::Request request(net::Method::get, "/tessalines/");
  request.headers().set("accept", "text/plain");
  net::Response answer = co_await own.call(std::move(request));
  const bool offline = answer.headers().contains("x-tessaline-offline");
  auto body = co_await read_capped(answer, MACHINE_LIST_MAX_BYTES);
  if (!body) {
    // The number in this text is written out by hand and has to follow MACHINE_LIST_MAX_BYTES.
    co_return std::unexpected(MachineListError{"Tessaline could not read your machines.",
                                               "machine_list_too_large: the answer passed 262144 bytes"});
  }
  co_return judge_machine_list(answer.status(), offline, *body);
}

}  // namespace tessaline_desktop::signin
