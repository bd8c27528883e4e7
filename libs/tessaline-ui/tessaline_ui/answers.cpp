/*
 * Turns contract failures and renamed sessions into page answers, and rebuilds addresses from the
 * request target. code_of and cause_of cut views out of the agent line, and is_access_refusal
 * decides on the first of them. For a rename, renamed_answer decides whether to redirect,
 * renamed_redirect makes the 303 and renamed_location works out where it leads.
 */
#include "tessaline_ui/answers.hpp"

#include <array>

#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/base.hpp"

namespace tessaline_ui::answers {

namespace contract = tessaline_ui_contract;

namespace {

std::string_view path_of(const RequestTarget& uri) {
  if (uri.path.empty()) return "/";
  return uri.path;
}

void append_query(std::string& out, const RequestTarget& uri) {
  // Tests for presence, not length: a bare trailing "?" in the request survives into the new
  // address.
  if (uri.query) {
    out.push_back('?');
    out += *uri.query;
  }
}

}  // namespace

Answer domain(Answer answer) {
  answer.domain_answer = true;
  return answer;
}

// With base "/ui", path "//a/b" and query "x=1" this gives "/ui/a/b?x=1".
std::string here(std::string_view base, const RequestTarget& uri) {
  // An empty path counts as "/", which the slash removal empties again.
  std::string_view path = uri.path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out;
  out.reserve(base.size() + 1 + path.size() + (uri.query ? uri.query->size() + 1 : 0));
  out.append(base).append("/").append(path);
  append_query(out, uri);
  return out;
}

std::string_view code_of(const contract::PortError& error) {
  std::string_view agent = error.lines.agent;
  // Without a ";" find gives npos and substr keeps the whole line. The view points into the error,
  // which must outlive it.
  return text::trim(agent.substr(0, agent.find(';')));
}

std::string_view cause_of(const contract::PortError& error) {
  std::string_view agent = error.lines.agent;
  constexpr std::string_view CAUSE = "cause: ";
  auto at = agent.find(CAUSE);
  if (at == std::string_view::npos) return agent;
  std::string_view cause = agent.substr(at + CAUSE.size());
  // Searching from the end keeps an earlier "; fix:" inside the cause: "cause: a; fix: b; fix: c"
  // gives "a; fix: b".
  auto fix = cause.rfind("; fix:");
  if (fix != std::string_view::npos) cause = cause.substr(0, fix);
  return cause;
}

Answer refusal(contract::PortError error) {
  std::uint16_t status = accounts::error_status(error);
  if (status >= 200 && status <= 299) status = 502;
  return Answer::html(status, accounts::error_markup(error.lines.human, error.lines.agent));
}

bool is_access_refusal(const contract::PortError& error) {
  // Both the code and the reason must fit; an agent line starting with "refused" under another
  // error code is not an access refusal.
  if (error.code != contract::ErrorCode::refused) return false;
  constexpr std::array<std::string_view, 3> reasons = {"refused", "admin_required", "live_prompt_capability"};
  std::string_view code = code_of(error);
  for (auto reason : reasons) {
    if (code == reason) return true;
  }
  return false;
}

std::string renamed_location(std::string_view /*channel*/, std::string_view new_channel, const RequestTarget& uri) {
  constexpr std::string_view PREFIX = "/sessions/";
  std::string_view path = path_of(uri);
  std::string_view tail;
  // "/sessions/old/files" leaves the tail "/files"; "/sessions/old" and paths outside the prefix
  // leave it empty, so the redirect goes to the session's own page.
  if (path.size() >= PREFIX.size() && path.starts_with(PREFIX)) {
    std::string_view rest = path.substr(PREFIX.size());
    auto slash = rest.find('/');
    if (slash != std::string_view::npos) tail = rest.substr(slash);
  }
  std::string out = base::session_path(new_channel);
  out += tail;
  append_query(out, uri);
  return out;
}

Answer renamed_redirect(std::string_view channel, std::string_view new_channel, const RequestTarget& uri) {
  Answer answer;
  // 303 makes the browser follow with a GET, even after a POST.
  answer.status = 303;
  answer.headers.emplace_back("location", renamed_location(channel, new_channel, uri));
  return answer;
}

std::optional<Answer> renamed_answer(const contract::Result<contract::ops::sessions::SessionHead>& head,
                                     std::string_view channel, const RequestTarget& uri) {
  // The order matters: a failed read holds no head to look into.
  if (!head || !head->renamed_to) return std::nullopt;
  const std::string& renamed_to = *head->renamed_to;
  if (renamed_to.empty() || renamed_to == channel) return std::nullopt;
  return renamed_redirect(channel, renamed_to, uri);
}

}  // namespace tessaline_ui::answers
