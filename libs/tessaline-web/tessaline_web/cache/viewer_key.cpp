/*
 * Builds viewer keys and turns them into one flat buffer and back. Writer and reader share one
 * layout: a tag and 16 bytes for `who`, then organisation and machine, each behind a presence
 * mark, then the scopes up to the end; a change on one side needs the same change on the other.
 * Scopes are written in the order they stand, so two lists must be sorted alike before their keys
 * can match.
 */
#include "tessaline_web/cache/viewer_key.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

#include <arpa/inet.h>

#include "tessaline_web/cache/secret.hpp"

namespace tessaline_web::cache {

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // inet_pton wants a terminated string; an address is short.
  if (text.empty() || text.size() > 45) return std::nullopt;
  // Zero-filled and one byte longer than the longest accepted text, so the copy ends in a zero.
  char buffer[46] = {};
  std::memcpy(buffer, text.data(), text.size());
  IpAddress out;
  if (::inet_pton(AF_INET, buffer, out.bytes.data()) == 1) return out;
  // Set before the second try, so that an IPv6 result carries it; the flag keeps an IPv4 address
  // unequal to an IPv6 one with the same 16 bytes.
  out.v6 = true;
  if (::inet_pton(AF_INET6, buffer, out.bytes.data()) == 1) return out;
  return std::nullopt;
}

IpAddress IpAddress::loopback_v4() {
  IpAddress out;
  out.bytes[0] = 127;
  out.bytes[3] = 1;
  return out;
}

std::string IpAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

ViewerKey ViewerKey::without_scopes() const& {
  // Built from the other three fields, so the scope list is not copied just to be dropped.
  ViewerKey out{std::nullopt, org, machine, who};
  return out;
}

ViewerKey ViewerKey::without_scopes() && {
  scopes.reset();
  return std::move(*this);
}

ViewerKey ViewerKey::for_machine(const Uuid& id) const& {
  ViewerKey out = *this;
  out.machine = id;
  return out;
}

ViewerKey ViewerKey::for_machine(const Uuid& id) && {
  machine = id;
  return std::move(*this);
}

ViewerKey remembered_sign_in_key(std::string_view credential) {
  ViewerKey key;
  key.scopes = std::vector<std::string>{cache::credential_entry(credential)};
  key.who = Who::address(IpAddress::loopback_v4());
  return key;
}

namespace {

void put_uuid(std::string& out, const std::optional<Uuid>& id) {
  if (!id) {
    out.push_back('-');
    return;
  }
  out.push_back('+');
  out.append(reinterpret_cast<const char*>(id->data), 16);
}

// Eats what it reads from the front of `in`. On '-' it leaves `id` untouched, so the caller must
// pass an empty one; false means the bytes ended early or the mark is unknown.
bool take_uuid(std::string_view& in, std::optional<Uuid>& id) {
  if (in.empty()) return false;
  const char mark = in.front();
  in.remove_prefix(1);
  if (mark == '-') return true;
  if (mark != '+' || in.size() < 16) return false;
  Uuid u{};
  std::memcpy(u.data, in.data(), 16);
  id = u;
  in.remove_prefix(16);
  return true;
}

}  // namespace

// A member key without organisation, machine or scopes takes 17 + 1 + 1 + 1 = 20 bytes.
void key_bytes_into(std::string& out, const ViewerKey& key) {
  out.clear();
  if (const auto* a = std::get_if<Who::Address>(&key.who.form)) {
    out.push_back(a->ip.v6 ? 'b' : 'a');
    out.append(reinterpret_cast<const char*>(a->ip.bytes.data()), 16);
  } else {
    out.push_back('m');
    out.append(reinterpret_cast<const char*>(std::get<Who::Member>(key.who.form).id.data), 16);
  }
  put_uuid(out, key.org);
  put_uuid(out, key.machine);
  // Absent scopes end in '-', an empty list in a bare '+', so the two stay different keys.
  if (!key.scopes) {
    out.push_back('-');
    return;
  }
  out.push_back('+');
  // The length before each text, low byte first, keeps {"ab", "c"} and {"a", "bc"} from giving the
  // same bytes.
  for (const std::string& s : *key.scopes) {
    const auto n = static_cast<std::uint32_t>(s.size());
    const char length[4] = {
        static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
    out.append(length, 4);
    out.append(s);
  }
}

std::string key_bytes(const ViewerKey& key) {
  std::string out;
  key_bytes_into(out, key);
  return out;
}

// Input that stops early is no error: the fields read so far are kept and the rest stay at their
// defaults.
ViewerKey key_from_bytes(std::string_view in) {
  ViewerKey key;
  if (in.size() < 17) return key;
  const char who = in.front();
  if (who == 'm') {
    Uuid id{};
    std::memcpy(id.data, in.data() + 1, 16);
    key.who = Who::member(id);
  } else {
    IpAddress ip;
    ip.v6 = who == 'b';
    std::memcpy(ip.bytes.data(), in.data() + 1, 16);
    key.who = Who::address(ip);
  }
  in.remove_prefix(17);
  if (!take_uuid(in, key.org) || !take_uuid(in, key.machine) || in.empty()) return key;
  const char mark = in.front();
  in.remove_prefix(1);
  if (mark != '+') return key;
  key.scopes.emplace();
  while (in.size() >= 4) {
    const auto* b = reinterpret_cast<const unsigned char*>(in.data());
    const std::uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    in.remove_prefix(4);
    if (in.size() < n) break;
    key.scopes->emplace_back(in.substr(0, n));
    in.remove_prefix(n);
  }
  return key;
}

std::string& probe_bytes(const ViewerKey& key) {
  thread_local std::string scratch;
  key_bytes_into(scratch, key);
  return scratch;
}

std::size_t hash_bytes(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

std::size_t hash_of(const ViewerKey& key) { return hash_bytes(key_bytes(key)); }

void sort_unique(std::vector<std::string>& texts) {
  // `std::unique` drops neighbouring repeats, so the sort must come first: {"b", "a", "b"} becomes
  // {"a", "b", "b"}, then {"a", "b"}.
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

}  // namespace tessaline_web::cache
