#include "tessaline_web/cache/viewer_key.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

#include <arpa/inet.h>

#include "tessaline_web/clients/secret.hpp"

namespace tessaline_web::cache {

namespace {

// A 64-bit finaliser (splitmix64): every input bit reaches every output bit.
constexpr std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

void add(std::uint64_t& h, std::uint64_t v) { h = mix(h + 0x9e3779b97f4a7c15ULL + v); }

void add_bytes16(std::uint64_t& h, const std::uint8_t* bytes) {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::memcpy(&a, bytes, 8);
  std::memcpy(&b, bytes + 8, 8);
  add(h, a);
  add(h, b);
}

void add_uuid(std::uint64_t& h, const std::optional<Uuid>& id) {
  if (!id) {
    add(h, 0);
    return;
  }
  add(h, 1);
  add_bytes16(h, id->data);
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // inet_pton wants a terminated string; an address is short.
  if (text.empty() || text.size() > 45) return std::nullopt;
  char buffer[46] = {};
  std::memcpy(buffer, text.data(), text.size());
  IpAddress out;
  if (::inet_pton(AF_INET, buffer, out.bytes.data()) == 1) return out;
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
  key.scopes = std::vector<std::string>{clients::credential_entry(credential)};
  key.who = Who::address(IpAddress::loopback_v4());
  return key;
}

std::size_t hash_of(const ViewerKey& key) {
  std::uint64_t h = 0x243f6a8885a308d3ULL;
  if (key.scopes) {
    add(h, 1 + key.scopes->size());
    const std::hash<std::string_view> text_hash;
    for (const std::string& s : *key.scopes) add(h, text_hash(s));
  } else {
    add(h, 0);
  }
  add_uuid(h, key.org);
  add_uuid(h, key.machine);
  if (const auto* a = std::get_if<Who::Address>(&key.who.form)) {
    add(h, a->ip.v6 ? 3 : 2);
    add_bytes16(h, a->ip.bytes.data());
  } else {
    add(h, 4);
    add_bytes16(h, std::get<Who::Member>(key.who.form).id.data);
  }
  return static_cast<std::size_t>(h);
}

void sort_unique(std::vector<std::string>& texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

}  // namespace tessaline_web::cache
