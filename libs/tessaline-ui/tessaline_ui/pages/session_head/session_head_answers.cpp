// The route state's answer as the server sends it, where a post lands, and
// the error document a failed post shows around the head.

#include <string>
#include <utility>

#include "markup/builder.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/pages/rail/rail_frame.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "web_text/ascii.hpp"

namespace tessaline_ui::pages::session_head {

using markup::Builder;
using markup::Markup;

// The answer and the failure are separate members, so moving the answer out first leaves the
// failure whole for the extensions. Without a failure nothing is inserted.
net::Response to_response(Finished finished) {
  net::Response response = tessaline_ui::to_response(std::move(finished.answer));
  if (finished.failure) response.extensions().insert(std::move(*finished.failure));
  return response;
}

bool error_head_incomplete(const Head& head) {
  const bool live = head.status == rail::Status::Starting || head.status == rail::Status::Running ||
                    head.status == rail::Status::Busy;
  // This tests whether `resumable` is present, not its value: a running session with `resumable`
  // set to false counts as complete.
  return live && !head.resumable;
}

RequestTarget post_landing(std::string_view channel, const RequestTarget& post, std::optional<std::string_view> back) {
  const std::string own = "/sessions/" + base::form_segment(channel);
  if (back) {
    const std::string address = base::session_path(channel);
    if (back->starts_with(address)) {
      const std::string_view rest = back->substr(address.size());
      // A matching prefix is not enough, since the address of session "ab" also starts with that
      // of "a". The rest must be empty or begin a path or query, so "/info" after the address
      // lands on `own` + "/info".
      if (rest.empty() || rest.front() == '/' || rest.front() == '?')
        return RequestTarget::parse(own + std::string(rest));
    }
  }
  return RequestTarget{own + "/chat", post.query};
}

Finished landed(Finished finished, const RequestView& request) {
  Answer& answer = finished.answer;
  const auto location = answer.header("location");
  // Any other answer passes through unchanged, including a 303 for a plain form post, which the
  // browser follows by itself.
  if (answer.status != 303 || !location || !request.header("hx-request")) return finished;
  Answer out;
  out.domain_answer = answer.domain_answer;
  // The address is copied here, before the loop below moves the header values out of the old
  // answer.
  out.set_header("HX-Redirect", std::string(*location));
  for (auto& [name, value] : answer.headers) {
    // The other headers travel on with the new answer. The content type is dropped because the old
    // body is not carried over.
    if (!web_text::ascii_iequals(name, "location") && !web_text::ascii_iequals(name, "content-type")) {
      out.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  finished.answer = std::move(out);
  return finished;
}

Markup composer_error_page(const rail::Facts& rail_facts, const Head& head, std::string_view what, std::string_view why,
                           const std::optional<std::string>& details) {
  // The current request may be read only inside a scope; outside one, both modes count as off.
  const bool scoped = request::in_scope();
  const bool focus = scoped && request::current_ref().focus;
  const bool embed = scoped && request::current_ref().embed;
  std::string back = base::session_path(head.channel) + "/chat";
  // Focus mode takes precedence over embedding, both for the way back and for the head below.
  back = focus ? request::chat_to_focus(back) : request::keep_embed(back);
  Markup body = markup::build([&](Builder& b) {
    if (!focus) b.html(embed ? embed_head(head) : detail_head(head, rail_facts.accounts, "chat", true));
    b.el("div").cls("detail__body").body([&] {
      b.el("div").cls("composer-error").attr("role", "alert").body([&] {
        b.el("p").cls("composer-error__what").text(what);
        b.el("p").cls("composer-error__why").text(why);
        if (details) {
          b.el("details").cls("err-details").body([&] {
            b.el("summary").text("Details");
            b.el("p").cls("err-body").text(*details);
          });
        }
        b.el("a").cls("composer-error__back").attr("href", back).text("Back to session");
      });
    });
  });
  return rail::shell(rail_facts, head.channel, head.channel + " \u00B7 error", Markup(), body);
}

}  // namespace tessaline_ui::pages::session_head
