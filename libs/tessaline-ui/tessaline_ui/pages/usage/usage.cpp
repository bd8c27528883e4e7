// The token-use section.

#include "tessaline_ui/pages/usage/usage.hpp"

#include <fmt/format.h>

#include <array>

#include "markup/builder.hpp"
#include "tessaline_ui/base.hpp"

namespace tessaline_ui::usage {

using markup::Builder;
using markup::Markup;

namespace usage_impl {

// Indexed by `c_encoding()`, which counts from 0 for Sunday, so Sunday has to stay first.
constexpr std::array<std::string_view, 7> WEEKDAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> MONTHS = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Mon 3 Nov".
std::string day_words(const std::chrono::year_month_day& day) {
  const std::chrono::weekday weekday{std::chrono::sys_days{day}};
  // The day must be a valid calendar day, because weekday and month index the tables unchecked.
  // Months count from 1, so month 11 takes index 10, "Nov".
  return fmt::format("{} {} {}",
                     WEEKDAYS[weekday.c_encoding()],
                     static_cast<unsigned>(day.day()),
                     MONTHS[static_cast<unsigned>(day.month()) - 1]);
}

// Same order as the four counts of a row: `cells` writes them by position, so a change here needs
// the same change where the counts are filled.
constexpr std::array<std::string_view, 4> HEADS = {"Input", "Output", "Cache read", "Cache write"};

}  // namespace usage_impl

std::string exact(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in front of a digit when the digits left, this one included, are a multiple of
    // three. For 1234567 that is at index 1 (6 left) and index 4 (3 left). The test on `i` keeps
    // 123456 from starting with a comma.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string compact(std::uint64_t n) {
  if (n < 1000) return std::to_string(n);
  double x = 0;
  char suffix = 'k';
  if (n < 1000000) {
    x = static_cast<double>(n) / 1e3;
  } else if (n < 1000000000) {
    x = static_cast<double>(n) / 1e6;
    suffix = 'M';
  } else {
    x = static_cast<double>(n) / 1e9;
    suffix = 'B';
  }
  // Keeps about three significant digits by the size of the scaled value: 1.234 gets two decimals,
  // 12.345 one and 123.456 none. Values under 1000 have already returned as plain digits.
  const int decimals = x >= 100 ? 0 : x >= 10 ? 1 : 2;
  return fmt::format("{:.{}f}{}", x, decimals, suffix);
}

Markup cells(const std::uint64_t (&counts)[4]) {
  return markup::build([&](Builder& b) {
    for (std::uint64_t n : counts) b.el("td").cls("num").attr("title", exact(n)).text(compact(n));
  });
}

// Gives one heading cell and eight number cells, today's four before the week's four. The nine
// columns match the two header rows and the colspan of the group headings in `section`.
Markup row(const usage_facts::Row& r, std::string_view cls) {
  return markup::build([&](Builder& b) {
    b.el("tr").attr("class", cls).body([&] {
      b.el("th").attr("scope", "row").text(r.label);
      b.html(cells(r.today));
      b.html(cells(r.week));
    });
  });
}

Markup unreadable_section() {
  return markup::build([](Builder& b) {
    b.html(
        "<section class=\"usage\" id=\"acct-usage\"><h2 class=\"usage__h\">Token use</h2>"
        "<p class=\"usage__note\" role=\"status\">unknown</p></section>");
  });
}

Markup section(const std::optional<usage_facts::Report>& report) {
  using namespace usage_impl;
  return markup::build([&](Builder& b) {
    // With no report the section polls. The swap replaces the whole element, its hx attributes
    // included, so polling ends once a section drawn from a report arrives, as that one carries no
    // trigger.
    if (!report) {
      b.el("section")
          .cls("usage")
          .attr("id", "acct-usage")
          .attr("hx-get", base::href("accounts/_usage"))
          .attr("hx-trigger", "every 2s")
          .attr("hx-swap", "outerHTML")
          .attr("hx-target", "this")
          .body([&] {
            b.html(
                "<h2 class=\"usage__h\">Token use</h2><p class=\"usage__note\" role=\"status\">Counting token use "
                "from the session transcripts\u2026</p>");
          });
      return;
    }
    // A plain number and a flag rather than an optional: g++ 12 at -O1 takes
    // the optional's value for one read before it is set.
    const bool timed = report->took.has_value();
    // Truncated to whole milliseconds, so a scan under 1 ms shows as 0. The 0 of an untimed report
    // is never written, since the attribute depends on `timed`.
    const std::int64_t took_ms =
        timed ? std::chrono::duration_cast<std::chrono::milliseconds>(*report->took).count() : 0;
    b.el("section").cls("usage").attr("id", "acct-usage").attr_if(timed, "data-scan-ms", took_ms).body([&] {
      b.html("<h2 class=\"usage__h\">Token use</h2>");
      std::string note = fmt::format("From the transcripts of {} {} on this tessaline",
                                     report->sessions,
                                     report->sessions == 1 ? "session" : "sessions");
      if (report->earliest) note += ", back to " + day_words(*report->earliest);
      note += ". A session's tokens count under the account it is on now. Updated every minute.";
      b.el("p").cls("usage__note").text(note);
      // The return leaves only the body callback, so the section still holds its heading and note,
      // but no table and no top list.
      if (report->models.empty()) {
        b.html("<p class=\"usage__note\">No tokens used in the last 7 days.</p>");
        return;
      }
      b.html(
          "<div class=\"usage__scroll\"><table class=\"usage-table\"><thead><tr><td></td>"
          "<th scope=\"colgroup\" colspan=\"4\">Today</th>"
          "<th scope=\"colgroup\" colspan=\"4\" class=\"usage-table__week\">Last 7 days</th></tr><tr><td></td>");
      // Two passes over the four heads give eight column headings, today's and then the week's.
      // Only the first heading of the second pass gets the extra class, marking where the week
      // begins.
      for (int week = 0; week < 2; ++week) {
        for (std::size_t i = 0; i < HEADS.size(); ++i) {
          b.el("th").attr("scope", "col").cls(week == 1 && i == 0 ? "num usage-table__week" : "num").text(HEADS[i]);
        }
      }
      b.html(
          "</tr></thead><tbody><tr class=\"usage-table__group\"><th scope=\"rowgroup\" colspan=\"9\">By "
          "model</th></tr>");
      for (const auto& m : report->models) b.html(row(m, ""));
      b.html(
          "</tbody><tbody><tr class=\"usage-table__group\"><th scope=\"rowgroup\" colspan=\"9\">By "
          "account</th></tr>");
      for (const auto& a : report->accounts) b.html(row(a, ""));
      b.html("</tbody><tfoot>");
      // The total is drawn by the same `row` as the others, so its columns line up, and it sits in
      // the table's foot with its own class.
      b.html(row(report->total, "usage-table__total"));
      b.html("</tfoot></table></div><h3 class=\"usage__h3\">Most output, last 7 days</h3><ol class=\"usage-top\">");
      for (const auto& top : report->top) {
        b.el("li").body([&] {
          b.el("a").attr("href", base::session_href(top.channel)).text(top.channel);
          b.el("span").cls("usage-top__acct").text(top.account);
          b.el("span").cls("num").attr("title", exact(top.output)).text(compact(top.output) + " output");
        });
      }
      b.html("</ol>");
    });
  });
}

}  // namespace tessaline_ui::usage
