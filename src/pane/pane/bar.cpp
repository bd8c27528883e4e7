/*
 * Turns the pane's tabs, window place, question and notes into JSON text for the bar, and words
 * three notices as plain sentences. The functions keep no state and work from their arguments
 * alone. Objects are written by hand with their keys in alphabetical order, mostly through key,
 * text and flag, which place the commas. question and band_of sort a question the same way and
 * have to be changed together.
 */
#include "pane/bar.hpp"

#include <cmath>

#include "json/writer.hpp"

namespace tessaline_desktop::pane::bar {

namespace {

const char* bool_text(bool value) { return value ? "true" : "false"; }

// Looks at the last character to decide on the comma: after "{" the first key is written as
// {"open": and the next one as ,"seq":. The text must therefore not be empty, and the name is
// written unescaped, so it has to be plain.
void key(std::string& out, std::string_view name) {
  out += out.back() == '{' ? "\"" : ",\"";
  out += name;
  out += "\":";
}

void text(std::string& out, std::string_view name, std::string_view value) {
  key(out, name);
  json::append_escaped(out, value);
}

void flag(std::string& out, std::string_view name, bool value) {
  key(out, name);
  out += bool_text(value);
}

// The channel as the question names it: "The agent" when empty.
std::string_view asker(std::string_view channel) { return channel.empty() ? std::string_view("The agent") : channel; }

// Added to the reason for actions 1 and 2 alone, the two that question() also flags as kept.
constexpr std::string_view HISTORY_READ = " What it reads stays in this session’s history.";
constexpr std::string_view HISTORY_PICTURE = " The picture stays in this session’s history.";

}  // namespace

std::string tab_list(const tabs::Tabs& tabs, const std::map<std::uint64_t, observe::Shown>& shown, bool agent_marked) {
  std::string out = R"({"full":)";
  out += bool_text(tabs.full());
  out += R"(,"tabs":[)";
  bool first = true;
  for (const auto& tab : tabs.list) {
    if (!first) out += ',';
    first = false;
    // A tab may have no entry here yet. It is then listed as not loading, with an empty title and
    // address.
    auto page = shown.find(tab.id);
    // With no current tab the comparison is false for each tab, so none is marked as front.
    const bool front = tabs.current == tab.id;
    out += '{';
    key(out, "agent");
    if (tab.opener) {
      json::append_escaped(out, *tab.opener);
    } else {
      out += "null";
    }
    flag(out, "front", front);
    key(out, "id");
    out += std::to_string(tab.id);
    flag(out, "loading", page != shown.end() && page->second.loading);
    // A tab that has not been used keeps its title and address empty even when its page has
    // reported some.
    const bool told = tab.used && page != shown.end();
    text(out, "title", told ? page->second.title : std::string_view());
    text(out, "url", told ? page->second.url : std::string_view());
    // The mark belongs to the pane as a whole, so it is shown on the front tab alone.
    flag(out, "using", front && agent_marked);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string place(bool window, double lead) {
  if (!window) {
    return R"({"window":false})";
  }
  std::string out = R"({"lead":)";
  // JSON has no way to write NaN or infinity, so such a lead becomes null.
  if (std::isfinite(lead)) {
    json::append_double(out, lead);
  } else {
    out += "null";
  }
  out += R"(,"window":true})";
  return out;
}

// Writes one of three shapes, tested in this order: an outside host, one action on a platform
// page, then a site. The id goes out as a string here, unlike the numeric ids in tab_list, so a
// reader must not expect a number.
std::string question(const std::optional<sites::Question>& question, std::string_view platform_domain) {
  if (!question) {
    return "null";
  }
  const auto& q = *question;
  const std::string domain(platform_domain);
  std::string out = "{";
  if (q.ask) {
    // One outside host.
    static constexpr std::string_view VERBS[] = {
        "Let the agent open ", "Let the agent click on ", "Let the agent type on "};
    // Keeps the index inside the table: 1 gives "click on", while 3 or more falls back to "open".
    const auto verb = q.ask->verb < 3 ? VERBS[q.ask->verb] : VERBS[0];
    const std::string shown = sites::address_shown(q.ask->address);
    text(out, "address", shown);
    flag(out, "always", false);
    text(out, "channel", q.channel);
    text(out, "id", std::to_string(q.id));
    text(out, "said", std::string(verb) + q.ask->host + "? An agent has seen Morvane pages in this browser.");
    text(out, "site", q.site);
    text(out, "why", "Full address: " + shown);
  } else if (q.action) {
    // One action on a platform page.
    std::string said;
    // Values outside 1 to 4 are worded as opening the page.
    switch (*q.action) {
      case 1: said = "Let the agent read this " + domain + " page?"; break;
      case 2: said = "Let the agent take a picture of this " + domain + " page?"; break;
      case 3: said = "Let the agent click on " + domain + "?"; break;
      case 4: said = "Let the agent type on " + domain + "?"; break;
      default: said = "Let the agent open this " + domain + " page?"; break;
    }
    std::string why(asker(q.channel));
    why += " asks for this one action. Morvane pages ask every time.";
    if (*q.action == 1) why += HISTORY_READ;
    if (*q.action == 2) why += HISTORY_PICTURE;
    flag(out, "always", false);
    text(out, "channel", q.channel);
    text(out, "id", std::to_string(q.id));
    flag(out, "kept", *q.action == 1 || *q.action == 2);
    text(out, "said", said);
    text(out, "site", q.site);
    text(out, "why", why);
  } else {
    // A site.
    flag(out, "always", q.site != platform_domain);
    text(out, "channel", q.channel);
    text(out, "id", std::to_string(q.id));
    text(out, "site", q.site);
  }
  out += '}';
  return out;
}

// Gives with_always in exactly the case where question() writes "always" as true: a plain site
// question about a site other than the platform domain.
QuestionBand band_of(const std::optional<sites::Question>& question, std::string_view platform_domain) {
  if (!question) return QuestionBand::none;
  if (!question->ask && !question->action && question->site != platform_domain) return QuestionBand::with_always;
  return QuestionBand::without_always;
}

// No text gives null, while an empty text still gives an object with its sequence number.
std::string note(const std::optional<std::string>& text_value, std::uint64_t seq, bool open) {
  if (!text_value) {
    return "null";
  }
  std::string out = "{";
  flag(out, "open", open);
  key(out, "seq");
  out += std::to_string(seq);
  text(out, "text", *text_value);
  out += '}';
  return out;
}

// An empty name reads as "The session’s agent is using this browser."
std::string is_using_note(std::string_view agent) {
  std::string out(agent.empty() ? std::string_view("The session") : agent);
  out += "’s agent is using this browser. Press Stop to switch, open or close tabs.";
  return out;
}

std::string held_tab_note(std::string_view host) {
  std::string out = "This tab was used by an agent on Morvane, so it stays on Morvane. Open ";
  out += host;
  out += " in a new tab?";
  return out;
}

// Ends with the shared limit sentence, the same one open_sentence uses, so the two messages agree
// on the limit.
std::string could_not_open_note(std::string_view session) {
  std::string out(session.empty() ? std::string_view("The session") : session);
  out += "’s agent could not open a tab. ";
  out += tabs::LIMIT_NOTE;
  return out;
}

}  // namespace tessaline_desktop::pane::bar
