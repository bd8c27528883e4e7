/*
 * Builds each key by copying another and rewriting its list or machine; the other three keys all
 * start from what `pass_index` makes.
 */
#include "tessaline_web/access/keys.hpp"

#include <utility>
#include <vector>

#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/cache/secret.hpp"

namespace tessaline_web::access {

cache::ViewerKey pass_index(const clients::Viewer& viewer, const cache::Uuid& machine) {
  std::vector<std::string> list{cache::credential_entry(viewer.credential)};
  if (viewer.key.scopes) {
    for (const std::string& entry : *viewer.key.scopes) list.push_back("identity:" + entry);
  } else {
    // This marker keeps a viewer whose list is unknown apart from one whose list is known and
    // empty.
    list.emplace_back("identity-unknown");
  }
  cache::sort_unique(list);
  cache::ViewerKey key = viewer.key.for_machine(machine);
  key.scopes = std::move(list);
  return key;
}

cache::ViewerKey pass_key(const cache::ViewerKey& index, std::span<const std::string> cap) {
  cache::ViewerKey key = index;
  std::vector<std::string> list = key.scopes.value_or(std::vector<std::string>{});
  for (const std::string& entry : cap) list.push_back("machine:" + entry);
  // For a door index with cap "view" the new entry moves ahead of the last one: "machine:view"
  // sorts before "source:door".
  cache::sort_unique(list);
  key.scopes = std::move(list);
  return key;
}

cache::ViewerKey hold_off_key(const cache::ViewerKey& index) {
  cache::ViewerKey key = index;
  key.machine.reset();
  return key;
}

cache::ViewerKey door_index(const clients::Viewer& viewer, const cache::Uuid& machine) {
  cache::ViewerKey key = pass_index(viewer, machine);
  // `pass_index` always sets the list, so it is used here without a check.
  key.scopes->emplace_back("source:door");
  return key;
}

}  // namespace tessaline_web::access
