/*
 * Turns a page's query into three flags. The query is read into one list of values per name, and
 * page_marks then reduces each list to a bool.
 */
#include "tessaline_web/host/page_marks.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui/form_record.hpp"

namespace tessaline_web::host {
namespace {

// The marks' fields as given, every value in order.
struct MarkFields {
  std::vector<std::string> embed;
  std::vector<std::string> focus;
  std::vector<std::string> before;

  template <class = void>
  static constexpr auto json_record() {
    using R = MarkFields;
    return json::record<R>("MarkFields",
                           json::no_array,
                           json::field("embed", &R::embed, json::defaulted),
                           json::field("focus", &R::focus, json::defaulted),
                           json::field("before", &R::before, json::defaulted));
  }
};

bool holds_one(const std::vector<std::string>& values) { return std::ranges::find(values, "1") != values.end(); }

}  // namespace

PageMarks page_marks(std::optional<std::string_view> query) {
  if (!query) return {};
  namespace form_record = tessaline_ui::form_record;
  const auto fields = form_record::read_repeated<MarkFields>(*query, form_record::Take::first);
  PageMarks marks;
  marks.embed = holds_one(fields.embed);
  // Focus counts only together with embed: "embed=0&embed=1&focus=1" sets both, while "focus=1"
  // alone sets neither.
  marks.focus = marks.embed && holds_one(fields.focus);
  // Being named is enough, so "before=" counts although its value is empty.
  marks.before = !fields.before.empty();
  return marks;
}

}  // namespace tessaline_web::host
