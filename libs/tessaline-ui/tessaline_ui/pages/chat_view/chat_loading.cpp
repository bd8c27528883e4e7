// The loading placeholder of the chat page.

#include "tessaline_ui/pages/chat_view/chat_loading.hpp"

#include <string>

#include "markup/builder.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"

namespace tessaline_ui::pages::chat_view {

using markup::Builder;
using markup::Markup;

std::string loading_title(std::string_view channel) { return std::string(channel) + " · chat"; }

Markup loading_body(std::string_view channel, const std::optional<Markup>& head, bool wait) {
  // The channel goes through `base::segment` before it joins the path. Both "Open it again" links
  // below use this one address.
  const std::string address = base::href("sessions/" + base::segment(channel) + "/chat");
  return markup::build([&](Builder& b) {
    if (head) {
      b.html(*head);
    } else {
      b.el("div").cls("detail__head").body([&] { b.el("h1").cls("detail__title vy-display").text(channel); });
    }
    b.el("div").cls("detail__body detail__body--session").body([&] {
      // The wait attribute is written only when `wait` is set, so its presence alone tells the
      // island that the machine is still reading.
      b.el("div")
          .cls("session-pane")
          .attr("data-part-loading", "pane")
          .attr_if(wait, "data-part-wait", PART_WAIT_MS)
          .body([&] {
            b.el("div").cls("session-pane__scroll chat-scroll").body([&] {
              b.el("section").cls("card").body([&] {
                b.el("p").cls("overview__hint").attr("role", "status").text("Loading this conversation…");
                // This line is in the markup either way and merely hidden without `wait`, so a
                // script can reveal it without fetching anything.
                b.el("p")
                    .cls("overview__hint")
                    .attr("role", "status")
                    .flag("data-part-still")
                    .flag_if(!wait, "hidden")
                    .text(
                        "Still loading. A very large conversation takes a few seconds to open the first time "
                        "after Tessaline restarts on your machine.");
                // Starts hidden and needs a script to show it; the link itself is a plain one that
                // loads the page anew.
                b.el("p").cls("overview__hint").flag("data-part-reload").flag("hidden").body([&] {
                  b.text("This is taking a while. ");
                  b.el("a").attr("href", address).text("Open it again");
                });
                // Without scripts the island can neither ask for the pane nor reveal the line
                // above, so this visible link is the way on.
                b.el("noscript").body([&] {
                  b.el("p").cls("overview__hint").body([&] { b.el("a").attr("href", address).text("Open it again"); });
                });
              });
            });
          });
      // Deferred, so it runs once the document is parsed and the pane it works on exists.
      b.el("script").attr("src", assets::ui_href("islands/part-load.js")).flag("defer").end();
    });
  });
}

}  // namespace tessaline_ui::pages::chat_view
