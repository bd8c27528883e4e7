#pragma once

// The keys a viewer's passes are filed under. Each is the viewer's
// `ViewerKey` with its list rewritten; the credential appears only as its
// fingerprint ("credential:" and 64 hex digits), so that forgetting a
// credential can find everything filed for it.
//
// - the index key (`pass_index`): the machine set; the list "credential:"
//   and the fingerprint, plus "identity:" and each entry of the viewer
//   key's list ("identity-unknown" when it has none), sorted bytewise,
//   without repeats;
// - the pass key (`pass_key`): the index key whose list also holds
//   "machine:" and each entry of the pass's `cap`, sorted, without repeats;
// - the hold-off key (`hold_off_key`): the index key without the machine,
//   standing for the credential and identity on every machine;
// - the door index key (`door_index`): the index key with "source:door"
//   added at the end of its list, after the sorted entries, so that a door
//   pass and a tunnel pass never stand for each other; the door pass key
//   is `pass_key` of it (the whole list sorted again).

#include <span>
#include <string>

#include "tessaline_web/cache/viewer_key.hpp"
#include "tessaline_web/clients/viewer.hpp"

namespace tessaline_web::access {

cache::ViewerKey pass_index(const clients::Viewer& viewer, const cache::Uuid& machine);
cache::ViewerKey pass_key(const cache::ViewerKey& index, std::span<const std::string> cap);
cache::ViewerKey hold_off_key(const cache::ViewerKey& index);
cache::ViewerKey door_index(const clients::Viewer& viewer, const cache::Uuid& machine);

}  // namespace tessaline_web::access
