/*
 * Works out which site an address belongs to and settles what an agent's step may do there. A
 * step's question waits in `Gate` until an answer, a stop or a newer question takes it out under
 * the lock. `SiteList::settle` then turns the outcome into go on, deny or stop, and adds to the
 * saved list when the person chose to keep the site. The caller reads `SiteList::forgotten` before
 * asking and hands that count to `settle`, which is how a sign-in change during the question is
 * noticed. The two passes keep their own state and take no lock.
 */
#include "pane/sites.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <libpsl.h>

#include "log_text/log.hpp"
#include "pane_guard/address.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "web_text/ascii.hpp"
#include "web_text/url_host.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_desktop::pane::sites {

namespace {

namespace url_host = web_text::url_host;

constexpr std::string_view SOURCE = "tessaline_desktop::pane::sites";
// A sites file larger than this is not one the app wrote: it reads as empty.
constexpr std::uintmax_t MAX_FILE_SIZE = 4 * 1024 * 1024;

// Gives the host in its serialized form, so equal hosts compare equal as text. Both a missing host
// and an empty one come back as nothing, so callers have one case to handle.
std::optional<std::string> host_text(const Url& address) {
  if (!address.host) return std::nullopt;
  return std::visit(
      [](const auto& h) -> std::optional<std::string> {
        using H = std::decay_t<decltype(h)>;
        if constexpr (std::is_same_v<H, url_host::Domain>) {
          return h.name;
        } else if constexpr (std::is_same_v<H, url_host::Ipv4>) {
          return url_host::serialize_ipv4(h.address);
        } else if constexpr (std::is_same_v<H, url_host::Ipv6>) {
          return url_host::serialize_ipv6(h.pieces);
        } else if constexpr (std::is_same_v<H, url_host::OpaqueHost>) {
          return h.text;
        } else {
          return std::nullopt;  // the empty host
        }
      },
      *address.host);
}

// The error number comes in as a value because building the text could itself change `errno`.
std::string error_text(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// Makes the folder and its missing parents readable by the user alone, and
// the folder itself so even when it was there before.
std::optional<std::string> private_folder(const std::filesystem::path& folder) {
  // Grows the path one part at a time: for a/b/c it makes a, a/b, then a/b/c. A part that exists
  // already is passed over with its permissions untouched.
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return error_text("could not make the folder", partial, errno);
    }
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return error_text("could not read the folder", folder, errno);
  // Any group or other bit triggers the change: 0755 & 077 is 055, so the folder becomes 0700,
  // while 0700 & 077 is 0 and nothing is called.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return error_text("could not make the folder private", folder, errno);
  }
  return std::nullopt;
}

// Writes `text` to `file` so that the file holds either its old content or
// all of the new one, whatever happens mid-way.
std::optional<std::string> write_whole(const std::filesystem::path& file, std::string_view text) {
  // A bare file name has an empty parent path, on which `stat` would fail; "." names the same
  // folder.
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  if (auto failed = private_folder(folder)) return failed;
  // Process id and counter together keep two writers, in this process or another running one, from
  // choosing the same temporary name.
  static std::atomic<std::uint64_t> counter{0};
  const auto temporary = folder / (file.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(counter.fetch_add(1)));
  // `O_EXCL` makes the open fail when the name exists, so a leftover file or link is never written
  // through. The file is 0600 from its creation, and the rename keeps that mode.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return error_text("could not create", temporary, errno);
  std::string_view rest = text;
  int failure = 0;
  while (!rest.empty() && failure == 0) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no `errno`; counting it as an I/O error ends the loop, which
      // would otherwise try forever.
      failure = n < 0 ? errno : EIO;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The content must be on disk before the rename, or a crash could leave the final name pointing
  // at a file with missing data.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  // The descriptor is closed on failure too, and the first error is the one kept for the message.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    return error_text("could not write", file, failure);
  }
  // The rename itself reaches the disk with the folder.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

// Loaded once, on first use, and kept for the life of the process; the static's initialization is
// safe when threads race to it.
const psl_ctx_t* suffix_list() {
  // The newest of the built-in list and the system's copy.
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

// Made for comparing whole in `moved`: another scheme, host or port gives another text, another
// path or query does not.
std::string origin_of(const Url& address) {
  std::string origin = address.scheme + "://" + host_text(address).value_or("");
  // Appended piece by piece: g++ 12 at -O3 takes `":" + text` for an
  // overlapping copy (a false -Wrestrict), and the build keeps -Werror.
  if (address.port) {
    origin += ':';
    origin += std::to_string(*address.port);
  }
  if (!address.host) {
    origin += ' ';  // an opaque origin equals only itself
    origin += address.href();
  }
  return origin;
}

// Compares registrable domains, so names under the platform domain count as well.
// `platform_domain` has to be given as `site_of` would return it: lower case, without a trailing
// dot.
bool is_platform_site(const std::optional<Url>& address, std::string_view platform_domain) {
  if (!address) return false;
  const auto site = site_of(*address);
  return site && *site == platform_domain;
}

}  // namespace

std::optional<Outside> ask_for(const Url& address, std::uint8_t verb) {
  auto host = host_text(address);
  if (!host || host->empty()) return std::nullopt;
  std::string_view h = *host;
  while (!h.empty() && h.back() == '.') h.remove_suffix(1);
  return Outside{web_text::ascii_lowered(h), address.href(), verb};
}

// The new question is in place before the old one hears stop, so a late answer to the old id no
// longer matches anything.
std::uint64_t Gate::open(std::string site, std::unique_ptr<AnswerSender> sender) {
  std::unique_ptr<AnswerSender> previous;
  std::uint64_t id = 0;
  {
    // Held until the question is stored, so ids are stored in the order they are taken. Otherwise
    // a thread with id 4 could store after one with id 5 and push out the newer question.
    std::lock_guard next(next_mutex_);
    id = ++next_;
    std::lock_guard pending(pending_mutex_);
    if (pending_) previous = std::move(pending_->sender);
    pending_ = Pending{id, std::move(site), std::move(sender)};
  }
  // Sent with both locks released, so a sender that calls back into the gate does not deadlock.
  if (previous) previous->send(Answer::stop);
  return id;
}

// Taking the question out under the lock makes the answer one-shot: of two calls with the same id,
// one finds it and the other gets nothing.
std::optional<std::string> Gate::answer(std::uint64_t id, Answer answer) {
  std::optional<Pending> taken;
  {
    std::lock_guard lock(pending_mutex_);
    if (!pending_ || pending_->id != id) return std::nullopt;
    taken = std::move(pending_);
    // A moved-from optional still holds a value, so without the reset the gate would look open
    // with an empty sender.
    pending_.reset();
  }
  taken->sender->send(answer);
  return std::move(taken->site);
}

void Gate::stop() {
  std::optional<Pending> taken;
  {
    std::lock_guard lock(pending_mutex_);
    taken = std::move(pending_);
    pending_.reset();
  }
  if (taken) taken->sender->send(Answer::stop);
}

void Gate::close(std::uint64_t id) {
  // Declared before the lock so that it is destroyed after it: the sender is dropped, which counts
  // as stop, once the mutex is free again.
  std::optional<Pending> taken;
  std::lock_guard lock(pending_mutex_);
  if (pending_ && pending_->id == id) {
    taken = std::move(pending_);
    pending_.reset();
  }
}

std::optional<std::uint64_t> Gate::open_id() const {
  std::lock_guard lock(pending_mutex_);
  if (!pending_) return std::nullopt;
  return pending_->id;
}

std::string sites_text(const std::set<std::string>& allowed) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("allowed");
  w.begin_array();
  for (const auto& site : allowed) w.string(site);
  w.end_array();
  w.end_object();
  return out;
}

Sites Sites::load(std::optional<std::filesystem::path> path) {
  Sites sites;
  // Set before any early return, so a list that could not be read still knows where to save later.
  sites.path = std::move(path);
  if (!sites.path) return sites;
  std::error_code ec;
  const auto size = std::filesystem::file_size(*sites.path, ec);
  // A missing file sets `ec` and ends here as an empty list. The size is checked before reading,
  // so an oversized file is never pulled into memory.
  if (ec || size > MAX_FILE_SIZE) return sites;
  std::ifstream in(*sites.path, std::ios::binary);
  if (!in) return sites;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return sites;
  const auto value = json::value_of_text(text);
  if (!value) return sites;
  const json::Value* allowed = value->find("allowed");
  if (allowed == nullptr || allowed->as_array() == nullptr) return sites;
  for (const auto& element : *allowed->as_array()) {
    if (const auto* site = element.as_string()) sites.allowed.insert(*site);
  }
  return sites;
}

std::vector<std::string> Sites::list(std::string_view platform_domain) const {
  std::vector<std::string> out;
  for (const auto& site : allowed) {
    if (site != platform_domain) out.push_back(site);
  }
  return out;
}

bool Sites::save() const {
  // Without a path the list lives in memory alone, and that counts as success.
  if (!path) return true;
  if (auto failed = write_whole(*path, sites_text(allowed))) {
    log_text::warn(SOURCE,
                   "could not save the sites the agent may act on; the choice holds until the app quits",
                   {{"error", *failed}});
    return false;
  }
  return true;
}

void Sites::allow(const std::string& site, std::string_view platform_domain) {
  // Checked here as well as in the question type, so a platform site that reaches this point is
  // neither added nor written.
  if (site == platform_domain) {
    log_text::warn(SOURCE,
                   std::string(platform_domain) + " is never saved as a site the agent may act on; it asks every time");
    return;
  }
  allowed.insert(site);
  // The result is not needed: `save` logs its own failure, and the site stays allowed in memory.
  save();
}

void Sites::forget_all() {
  allowed.clear();
  // Counted even when the list was empty, because `settle` looks for a change of this number and
  // not of the list.
  ++forgotten;
  if (!path) return;
  std::error_code removal;
  // `remove` answers false without an error when there was no file, hence the three ways to be
  // done. Anything else falls through to overwriting the file with an empty list.
  if (std::filesystem::remove(*path, removal) || !removal || removal == std::errc::no_such_file_or_directory) return;
  if (auto write = write_whole(*path, sites_text(allowed))) {
    log_text::error(
        SOURCE,
        "could not forget the sites the agent may act on after the sign-in changed; they are forgotten until "
        "the app quits. Fix: remove that file, or remove each site in Settings",
        {{"error", removal.message()}, {"write", *write}, {"path", path->string()}});
  }
}

void SiteList::load(std::optional<std::filesystem::path> path) {
  // The file is read before the lock is taken, so other threads do not wait for the disk.
  Sites sites = Sites::load(std::move(path));
  std::lock_guard lock(mutex_);
  // Clears the flag while reading it, so one early `forget` empties one load. It also raises
  // `forgotten` to 1, which stops a question asked while no list was loaded.
  if (std::exchange(forget_on_load_, false)) sites.forget_all();
  sites_ = std::move(sites);
}

bool SiteList::loaded() const {
  std::lock_guard lock(mutex_);
  return sites_.has_value();
}

std::optional<std::uint64_t> SiteList::forgotten() const {
  std::lock_guard lock(mutex_);
  if (!sites_) return std::nullopt;
  return sites_->forgotten;
}

std::optional<std::vector<std::string>> SiteList::list(std::string_view platform_domain) const {
  std::lock_guard lock(mutex_);
  if (!sites_) return std::nullopt;
  return sites_->list(platform_domain);
}

bool SiteList::allowed(std::string_view site) const {
  std::lock_guard lock(mutex_);
  return sites_ && site != "" && sites_->allowed.contains(std::string(site));
}

// Runs under the lock from the check of the count to the saving of the site, so a `forget` falls
// wholly before or wholly after it.
Settled SiteList::settle(const Ask& ask, std::optional<Answer> outcome, std::optional<std::uint64_t> forgotten_before,
                         std::string_view platform_domain) {
  std::lock_guard lock(mutex_);
  Sites dropped;  // stands in when no list was loaded
  // With no list loaded, `allow` works on a throwaway list that has no path, so nothing is written
  // and the step still goes on.
  Sites* list = &dropped;
  if (!sites_) {
    // Logged for an unloaded list only; the choice then has the effect of `allow_once`.
    if (outcome == Answer::always_allow) {
      // A missing earlier count is read as 0, the count of a freshly loaded list.
      log_text::warn(SOURCE,
                     "the list of always-allowed sites was never loaded, so this Always allow counts as once and is "
                     "not kept");
    }
  } else if (sites_->forgotten != forgotten_before.value_or(0)) {
    return Settled::stop;  // the sign-in changed while the person was asked
  } else {
    list = &*sites_;
  }
  // Comes after the count check, so a question that timed out across a sign-in change ends as stop
  // and not as no answer.
  if (!outcome) return Settled::no_answer;
  switch (*outcome) {
    case Answer::allow_once: return Settled::go_on;
    case Answer::always_allow:
      // Only a `Site` question can add to the list; for the other kinds "always allow" lets this
      // one step go on.
      if (const auto* site = std::get_if<Site>(&ask)) list->allow(site->site, platform_domain);
      return Settled::go_on;
    case Answer::deny: return Settled::deny;
    case Answer::stop: break;
  }
  return Settled::stop;
}

void SiteList::remove(std::string_view site) {
  std::lock_guard lock(mutex_);
  if (!sites_) return;
  sites_->allowed.erase(std::string(site));
  sites_->save();
}

void SiteList::forget() {
  {
    std::lock_guard lock(mutex_);
    if (sites_) {
      // The file is removed under the lock, so no `settle` can save a site between the clearing
      // and the removal.
      sites_->forget_all();
    } else {
      forget_on_load_ = true;
    }
  }
  log_text::info(SOURCE, "the app's sign-in changed: the sites the agent was always allowed to act on are forgotten");
}

std::optional<Url> web_address(const Url& address) {
  if (address.scheme != "blob") return address;
  const auto* inner = std::get_if<std::string>(&address.path);
  if (inner == nullptr) return std::nullopt;
  auto parsed = web_text::web_url::parse(*inner);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  return parsed;
}

std::optional<std::string> site_of(const Url& address) {
  const auto web = web_address(address);
  if (!web) return std::nullopt;
  const auto host = host_text(*web);
  if (!host) return std::nullopt;
  return site_of_host(*host);
}

std::optional<std::string> site_of(std::string_view address) {
  const auto parsed = web_text::web_url::parse(address);
  if (!parsed) return std::nullopt;
  return site_of(*parsed);
}

std::optional<std::string> site_of_host(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  const std::string name = web_text::ascii_lowered(host);
  if (pane_guard::parse_ip(name, 0)) return name;
  const char* registrable = psl_registrable_domain(suffix_list(), name.c_str());
  // A name that is itself a public suffix, or has nothing left of it, is
  // its own site.
  if (registrable == nullptr) return name;
  // libpsl returns a pointer into `name`, so the text is copied before `name` goes away.
  return std::string(registrable);
}

std::string address_shown(std::string_view text) {
  constexpr std::size_t LIMIT = 300;
  std::size_t characters = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (web_text::is_utf8_continuation(static_cast<unsigned char>(text[i]))) continue;  // inside a character
    // `characters` counts those before this one, so it equals 300 at the first byte of the 301st
    // character. Cutting there never splits a UTF-8 sequence, and the loop runs on to get the
    // total.
    if (characters == LIMIT) cut = i;
    ++characters;
  }
  if (characters <= LIMIT) return std::string(text);
  return std::string(text.substr(0, cut)) + "\xE2\x80\xA6 (" + std::to_string(characters) + " characters in all)";
}

std::optional<Url> fence_page(const std::optional<Url>& shown, const std::optional<Url>& committed,
                              const std::optional<Url>& finished, std::string_view platform_domain) {
  // The order matters when several are on the platform domain: the shown page wins, then the
  // committed one.
  for (const auto* page : {&shown, &committed, &finished}) {
    if (is_platform_site(*page, platform_domain)) return *page;
  }
  return shown;
}

bool moved(const Ask& ask, const std::optional<Url>& before, const std::optional<Url>& after,
           std::string_view platform_domain) {
  // A step on a platform page is bound to its origin: going from one host under the domain to
  // another counts as moved, a new path on the same host does not.
  if (std::holds_alternative<Morvane>(ask)) {
    const auto origin = [](const std::optional<Url>& page) -> std::optional<std::string> {
      if (!page) return std::nullopt;
      const auto web = web_address(*page);
      if (!web) return std::nullopt;
      return origin_of(*web);
    };
    return origin(before) != origin(after);
  }
  // For the other questions only arriving on the platform domain counts; `before` is not looked
  // at.
  return is_platform_site(after, platform_domain);
}

std::optional<MorvanePass> MorvanePass::make(const Url& address) {
  auto host = host_text(address);
  if (!host || host->empty()) return std::nullopt;
  return MorvanePass{address.href(), web_text::ascii_lowered(*host), false};
}

bool MorvanePass::spend(const Url& address) {
  // A different address leaves the pass unspent, so the intended navigation can still use it.
  if (!used) {
    if (address.href() != this->address) return false;
    used = true;
    return true;
  }
  // Once spent, the host alone decides, so a redirection to another path there goes through and
  // one to another host does not.
  const auto other = host_text(address);
  return other && web_text::ascii_lowered(*other) == host;
}

OutsidePass OutsidePass::make(const Url& address) { return OutsidePass{address.href(), site_of(address), false}; }

bool outside_load_allowed(const Url& address, bool held, OutsidePass* pass, std::string_view platform_domain) {
  if (!held) return true;
  const auto site = site_of(address);
  // Loads on the platform domain return before the pass is touched, so they never use it up.
  if (site && *site == platform_domain) return true;
  const std::string_view scheme = address.scheme;
  if (scheme != "ws" && scheme != "wss" && scheme != "http" && scheme != "https") return true;
  if (pass == nullptr) return false;
  // Two addresses without a site do not count as equal: both sites must be known.
  if (pass->used) return pass->site && site && *pass->site == *site;
  if (address.href() != pass->address) return false;
  pass->used = true;
  return true;
}

}  // namespace tessaline_desktop::pane::sites
