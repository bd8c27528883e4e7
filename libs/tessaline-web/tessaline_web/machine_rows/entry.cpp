#include "tessaline_web/machine_rows/entry.hpp"

#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/core/open.hpp"
#include "web_text/space.hpp"

namespace tessaline_web::machine_rows {

namespace states = tessaline_ui::states;

namespace {

bool blank(std::string_view text) { return web_text::trim_ascii_space(text).empty(); }

std::string masked(const core::HostedCore& core, const clients::Viewer& viewer, std::string_view text) {
  return core::viewer_mask(core, viewer).text(text);
}

}  // namespace

std::optional<std::string> name(const core::HostedCore& core, const clients::Viewer& viewer,
                                const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  return masked(core, viewer, *name);
}

states::Owner owner(const core::HostedCore& core, const clients::Viewer& viewer, const clients::Machine& machine) {
  if (!machine.owner_member_id) return states::Owner::nobody();
  if (machine.owner_name && !blank(*machine.owner_name)) {
    return states::Owner::named(masked(core, viewer, *machine.owner_name));
  }
  return states::Owner::member();
}

states::Machine entry(const core::HostedCore& core, const clients::Viewer& viewer, const clients::Machine& machine,
                      std::string link, std::chrono::system_clock::time_point now) {
  states::Machine row;
  if (machine.last_heartbeat) {
    const auto ago = std::chrono::duration_cast<std::chrono::seconds>(now - machine.last_heartbeat->instant);
    row.seen = ago > SEEN_WITHIN ? states::Seen::ago(ago.count()) : states::Seen::online();
  } else {
    row.seen = states::Seen::not_seen();
  }
  row.id = clients::id_text(machine.id);
  row.href = std::move(link);
  row.name = name(core, viewer, machine.name);
  if (machine.viewer_can_open == false) row.owner = owner(core, viewer, machine);
  return row;
}

std::string bars(std::string_view mount) {
  while (mount.ends_with('/')) mount.remove_suffix(1);
  return std::string(mount) + "/";
}

}  // namespace tessaline_web::machine_rows
