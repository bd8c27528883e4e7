// A route's query and form read once as a typed record: the declared fields
// come from the record, and the refusals are the house's.

#include "tessaline_ui/form_record.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/query_impl.hpp"

namespace {

namespace asio = boost::asio;
namespace form_record = tessaline_ui::form_record;
using tessaline_ui::page_module::FieldKind;
using tessaline_ui::page_module::RecordField;

struct FormSample {
  std::string name;
  std::optional<std::string> note;
  std::optional<std::uint8_t> level;
  std::uint32_t count = 0;
  std::optional<std::uint64_t> since;

  template <class = void>
  static constexpr auto json_record() {
    using R = FormSample;
    return json::record<R>("FormSample",
                           json::no_array,
                           json::field("name", &R::name),
                           json::field("note", &R::note, json::omit_if_absent),
                           json::field("level", &R::level, json::omit_if_absent),
                           json::field("count", &R::count),
                           json::field("since", &R::since, json::omit_if_absent));
  }
};

bool same_field(const RecordField& a, const RecordField& b) {
  return a.name == b.name && a.kind == b.kind && a.required == b.required;
}

TEST(FormRecord, DeclaredFieldsComeFromTheRecord) {
  const RecordField want[] = {
      {"name", FieldKind::text, true},
      {"note", FieldKind::text, false},
      {"level", FieldKind::u8, false},
      {"count", FieldKind::u32, true},
      {"since", FieldKind::u64, false},
  };
  const auto& got = form_record::FIELDS<FormSample>;
  ASSERT_EQ(got.size(), std::size(want));
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same_field(got[i], want[i])) << want[i].name;
}

std::expected<FormSample, net::Response> read_sample_form(std::string body, std::optional<std::string> type) {
  net::Request request("POST", "/x");
  if (type) request.headers().add("content-type", *type);
  request.set_body(net::Body(std::move(body)));
  asio::io_context io;
  std::optional<std::expected<FormSample, net::Response>> out;
  asio::co_spawn(io, form_record::read_form<FormSample>(request), [&](std::exception_ptr e, auto got) {
    if (!e) out = std::move(got);
  });
  io.run();
  EXPECT_TRUE(out);
  return out ? std::move(*out) : std::unexpected(net::Response(0));
}

TEST(FormRecord, RefusalsOfAQueryAndAForm) {
  struct Row {
    std::string text;
    std::optional<std::string> type;  // the form's content type
    int form_status;
    int query_status;
    std::string body;
  };
  const std::string form_type = "application/x-www-form-urlencoded";
  const std::vector<Row> rows = {
      {"name=a&count=1&name=b", form_type, 422, 400, "The field \"name\" is given twice.\n"},
      {"name=a", form_type, 422, 400, "The field \"count\" is missing.\n"},
      {"name=a&count=-1", form_type, 422, 400, "The field \"count\" must be a whole number.\n"},
      {"name=a&count=1&level=256", form_type, 422, 400, "The field \"level\" must be a whole number.\n"},
      {"name=a&count=1", std::nullopt, 415, 0, "This address takes a form (application/x-www-form-urlencoded).\n"},
      {"name=a&count=1", "text/plain", 415, 0, "This address takes a form (application/x-www-form-urlencoded).\n"},
  };
  for (const Row& row : rows) {
    const auto got = read_sample_form(row.text, row.type);
    ASSERT_FALSE(got) << row.text;
    EXPECT_EQ(got.error().status(), row.form_status) << row.text;
    EXPECT_EQ(got.error().body(), row.body) << row.text;
    if (row.query_status == 0) continue;
    const auto query = form_record::read_query<FormSample>(net::Request("GET", "/x?" + row.text));
    ASSERT_FALSE(query) << row.text;
    EXPECT_EQ(query.error().status(), row.query_status) << row.text;
    EXPECT_EQ(query.error().body(), row.body) << row.text;
  }
}

TEST(FormRecord, ValuesKeepTheBytesSent) {
  // The content type in any case; a '+' sign before a number; invalid UTF-8
  // kept as sent; a query read up to its fragment.
  const auto got =
      read_sample_form("name=a+b%FF&count=%2B7&other=1&other=2", "Application/X-WWW-Form-Urlencoded; charset=x");
  ASSERT_TRUE(got) << got.error().body();
  EXPECT_EQ(got->name, "a b\xFF");
  EXPECT_EQ(got->count, 7u);
  EXPECT_EQ(got->note, std::nullopt);

  const auto query = form_record::read_query<FormSample>(net::Request("GET", "/x?name=%FF&count=0#count=1"));
  ASSERT_TRUE(query) << query.error().body();
  EXPECT_EQ(query->name, "\xFF");
  EXPECT_EQ(query->count, 0u);
}

template <class T>
std::expected<T, net::Response> read_form_of(std::string body) {
  net::Request request("POST", "/x");
  request.headers().add("content-type", "application/x-www-form-urlencoded");
  request.set_body(net::Body(std::move(body)));
  asio::io_context io;
  std::optional<std::expected<T, net::Response>> out;
  asio::co_spawn(io, form_record::read_form<T>(request), [&](std::exception_ptr e, auto got) {
    if (!e) out = std::move(got);
  });
  io.run();
  EXPECT_TRUE(out);
  return out ? std::move(*out) : std::unexpected(net::Response(0));
}

struct FlagSample {
  std::optional<bool> on;
  std::uint32_t count = 0;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlagSample;
    return json::record<R>("FlagSample",
                           json::no_array,
                           json::field("on", &R::on, json::omit_if_absent),
                           json::field("count", &R::count, json::defaulted));
  }
};

TEST(FormRecord, AFlagReadsTrueOrFalseAlone) {
  // Declared as text (any value passes the route's table), read by the
  // record as the two words; a number beside it keeps its own sentence.
  const auto& fields = form_record::FIELDS<FlagSample>;
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_TRUE(same_field(fields[0], RecordField{"on", FieldKind::text, false}));
  struct Row {
    std::string text;
    std::optional<bool> on;  // the flag read, when the text reads
    std::string refusal;     // else the sentence of its 400 or 422
  };
  const std::vector<Row> rows = {
      {"on=true", true, ""},
      {"on=false&count=2", false, ""},
      {"count=2", std::nullopt, ""},
      {"on=True", std::nullopt, "The field \"on\" must be true or false.\n"},
      {"on=1", std::nullopt, "The field \"on\" must be true or false.\n"},
      {"on=", std::nullopt, "The field \"on\" must be true or false.\n"},
      {"on=true&on=true", std::nullopt, "The field \"on\" is given twice.\n"},
      {"on=true&count=x", std::nullopt, "The field \"count\" must be a whole number.\n"},
  };
  for (const Row& row : rows) {
    const auto query = form_record::read_query<FlagSample>(net::Request("GET", "/x?" + row.text));
    const auto posted = read_form_of<FlagSample>(row.text);
    if (row.refusal.empty()) {
      ASSERT_TRUE(query) << row.text;
      ASSERT_TRUE(posted) << row.text;
      EXPECT_EQ(query->on, row.on) << row.text;
      EXPECT_EQ(posted->on, row.on) << row.text;
      continue;
    }
    ASSERT_FALSE(query) << row.text;
    ASSERT_FALSE(posted) << row.text;
    EXPECT_EQ(query.error().status(), 400) << row.text;
    EXPECT_EQ(query.error().body(), row.refusal) << row.text;
    EXPECT_EQ(posted.error().status(), 422) << row.text;
    EXPECT_EQ(posted.error().body(), row.refusal) << row.text;
  }
}

}  // namespace
