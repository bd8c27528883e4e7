// A route's query and form read once as a typed record: the declared fields
// come from the record, and the refusals are the house's.

#include "tessaline_ui/form_record.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/query_impl.hpp"
#include "net/router.hpp"

namespace {

namespace asio = boost::asio;
namespace form_record = tessaline_ui::form_record;

// Mixes required and optional fields and two widths of integer, so one record can bring out the
// missing, repeated and out-of-range refusals.
struct FormSample {
  std::string name;
  std::optional<std::string> note;
  // Eight bits wide, so 255 is the largest value and level=256 in the rows below is refused.
  std::optional<std::uint8_t> level;
  // The initial 0 does not make the field optional: its entry in json_record has no
  // json::defaulted, so a text without count is refused as missing.
  std::uint32_t count = 0;
  std::optional<std::uint64_t> since;

  // As a template, the body is instantiated only when a reader uses it, and by then the class is
  // complete.
  template <class = void>
  static constexpr auto json_record() {
    using R = FormSample;
    // Fields marked omit_if_absent may be left out. The name and count entries carry no such mark,
    // which makes both of them required.
    return json::record<R>("FormSample",
                           json::no_array,
                           json::field("name", &R::name),
                           json::field("note", &R::note, json::omit_if_absent),
                           json::field("level", &R::level, json::omit_if_absent),
                           json::field("count", &R::count),
                           json::field("since", &R::since, json::omit_if_absent));
  }
};

// Runs the awaitable read_form to its end on an io_context of its own, so the tests can call it
// like a plain function. The request and the result live in this frame and outlast io.run(), which
// matters because the completion handler writes to out by reference.
std::expected<FormSample, net::Response> read_sample_form(std::string body, std::optional<std::string> type) {
  net::Request request("POST", "/x");
  // Without a type the header is left off entirely, which is the case answered with 415.
  if (type) request.headers().add("content-type", *type);
  request.set_body(net::Body(std::move(body)));
  asio::io_context io;
  std::optional<std::expected<FormSample, net::Response>> out;
  asio::co_spawn(io, form_record::read_form<FormSample>(request), [&](std::exception_ptr e, auto got) {
    // A thrown exception is not passed on; it leaves out empty, and the check after io.run()
    // reports that.
    if (!e) out = std::move(got);
  });
  io.run();
  EXPECT_TRUE(out);
  // Status 0 stands in when nothing was read. None of the rows expects it, so the caller's own
  // checks fail too instead of dereferencing an empty result.
  return out ? std::move(*out) : std::unexpected(net::Response(0));
}

// Sends the same text as a form body and as a query. The sentence is the same for both, and only
// the status differs: 422 for a form, 400 for a query.
TEST(FormRecord, RefusalsOfAQueryAndAForm) {
  struct Row {
    std::string text;
    std::optional<std::string> type;  // the form's content type
    int form_status;
    // A 0 marks a row about the content type, which only the form reader looks at.
    int query_status;
    std::string body;
  };
  const std::string form_type = "application/x-www-form-urlencoded";
  // The first row gives name twice with different values and is refused, not settled by picking
  // one. A negative number and one too large for its field get the same sentence as text that is
  // no number.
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
    // Ends the test at the first text that is read by mistake, since the lines below use the
    // error.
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
  // The plus sign became a space and %FF became the single byte FF, which is not valid UTF-8 and
  // is neither refused nor replaced.
  EXPECT_EQ(got->name, "a b\xFF");
  // %2B7 decodes to "+7", and the sign is accepted in front of the digits. The field named other
  // is sent twice without a refusal, as the record does not declare it.
  EXPECT_EQ(got->count, 7u);
  EXPECT_EQ(got->note, std::nullopt);

  // Everything from # on is cut off first. If it were read, count would be given twice and the
  // query refused.
  const auto query = form_record::read_query<FormSample>(net::Request("GET", "/x?name=%FF&count=0#count=1"));
  ASSERT_TRUE(query) << query.error().body();
  EXPECT_EQ(query->name, "\xFF");
  EXPECT_EQ(query->count, 0u);
}

// The same steps as read_sample_form for any record type, with the content type always the
// accepted one. T appears only in the result, so callers have to name it.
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
  // As above, an empty result becomes an error with status 0, which matches none of the expected
  // statuses.
  return out ? std::move(*out) : std::unexpected(net::Response(0));
}

struct FlagSample {
  std::optional<bool> on;
  std::uint32_t count = 0;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlagSample;
    // Here count is marked json::defaulted, so "on=true" alone can be read; FormSample would
    // refuse a text without its count.
    return json::record<R>("FlagSample",
                           json::no_array,
                           json::field("on", &R::on, json::omit_if_absent),
                           json::field("count", &R::count, json::defaulted));
  }
};

// Query and form go through the same rows, so the two readers cannot drift apart in what they take
// for a flag.
TEST(FormRecord, AFlagReadsTrueOrFalseAlone) {
  // Read by the record as the two words alone; a number beside it keeps
  // its own sentence.
  struct Row {
    std::string text;
    std::optional<bool> on;  // the flag read, when the text reads
    std::string refusal;     // else the sentence of its 400 or 422
  };
  // An empty value is not the same as an absent one: "on=" is refused, while "count=2" leaves the
  // flag unset. Giving the flag twice is refused even when both values agree.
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
    // An empty refusal marks a row that must be read by both readers; the others must be refused
    // by both.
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

struct RepeatedSample {
  std::vector<std::string> channel;
  std::optional<std::string> view;
  std::string q;

  template <class = void>
  static constexpr auto json_record() {
    using R = RepeatedSample;
    // None of the fields is required, so even an empty text gives a record. The vector can hold
    // several values for one name, while view and q hold one.
    return json::record<R>("RepeatedSample",
                           json::no_array,
                           json::field("channel", &R::channel, json::defaulted),
                           json::field("view", &R::view, json::omit_if_absent),
                           json::field("q", &R::q, json::defaulted));
  }
};

// The record comes back directly, with no error beside it, so a repeated name has to be settled by
// a rule: a vector keeps all its values in the order sent, duplicates included, and a single field
// keeps the one that take picks.
TEST(FormRecord, RepeatedFieldsAreTakenNotRefused) {
  struct Row {
    std::string text;
    form_record::Take take;
    std::vector<std::string> channel;
    std::optional<std::string> view;
    std::string q;
  };
  using form_record::Take;
  // With view=x&view=y the first pick gives x and the last gives y. In "view=&view=y" the first
  // value is empty but still counts as given, so view holds an empty string and not nothing. A
  // bare "q" without an equals sign leaves q empty.
  const std::vector<Row> rows = {
      {"", Take::first, {}, std::nullopt, ""},
      {"channel=a&view=x&channel=b&channel=a", Take::first, {"a", "b", "a"}, "x", ""},
      {"view=x&view=y&q=1&q=2", Take::first, {}, "x", "1"},
      {"view=x&view=y&q=1&q=2", Take::last, {}, "y", "2"},
      {"view=&view=y", Take::first, {}, "", ""},
      // Bytes as sent, '+' a space; unknown names and empty pieces skipped.
      {"channel=a+b%FF&&other=1&other=2&q", Take::last, {"a b\xFF"}, std::nullopt, ""},
  };
  for (const Row& row : rows) {
    const auto got = form_record::read_repeated<RepeatedSample>(row.text, row.take);
    EXPECT_EQ(got.channel, row.channel) << row.text;
    EXPECT_EQ(got.view, row.view) << row.text;
    EXPECT_EQ(got.q, row.q) << row.text;
  }
}

// Picks out the listed names without a record type. A name that was not sent is missing from the
// map, not present with an empty value, so comparing whole maps checks that as well.
TEST(FormRecord, NamedFieldsOfAFreeSet) {
  using form_record::Take;
  using Named = std::map<std::string, std::string>;
  constexpr std::array<std::string_view, 2> names = {"audio", "watch"};
  struct Row {
    std::string text;
    Take take;
    Named want;
  };
  // Names are compared after decoding and byte for byte: "au+dio" becomes "au dio" and matches
  // nothing, and neither does "Audio". An empty value counts, so watch=&watch=x gives "" for the
  // first pick and x for the last.
  const std::vector<Row> rows = {
      {"", Take::last, {}},
      {"watch=on&audio=off&other=1", Take::last, {{"audio", "off"}, {"watch", "on"}}},
      {"audio=1&audio=2&watch=&watch=x", Take::last, {{"audio", "2"}, {"watch", "x"}}},
      {"audio=1&audio=2&watch=&watch=x", Take::first, {{"audio", "1"}, {"watch", ""}}},
      {"Audio=1&audio%FF=2&au+dio=3", Take::last, {}},
  };
  for (const Row& row : rows) EXPECT_EQ(form_record::read_named(row.text, names, row.take), row.want) << row.text;
}

// Same record and same kinds of fault as the house's refusals, but with other sentences and no
// line break at the end. Here a number that is too large is told apart from one that has a wrong
// character, which the house's reader does not do.
TEST(FormRecord, AQueryRefusedInTheFrameworksWords) {
  struct Row {
    std::string target;
    std::string body;  // empty: read
  };
  const std::vector<Row> rows = {
      {"/x?name=a&count=1", ""},
      {"/x?name=a&count=1&name=b", "Failed to deserialize query string: duplicate field `name`"},
      {"/x?name=a", "Failed to deserialize query string: missing field `count`"},
      {"/x?name=a&count=x", "Failed to deserialize query string: count: invalid digit found in string"},
      {"/x?name=a&count=1&level=256",
       "Failed to deserialize query string: level: number too large to fit in target type"},
  };
  for (const Row& row : rows) {
    const auto got = form_record::read_query_framework<FormSample>(net::Request("GET", row.target));
    if (row.body.empty()) {
      EXPECT_TRUE(got) << row.target;
      continue;
    }
    ASSERT_FALSE(got) << row.target;
    EXPECT_EQ(got.error().status(), 400) << row.target;
    EXPECT_EQ(got.error().body(), row.body) << row.target;
  }
}

struct ClosedSample {
  std::optional<std::string> lane;
  std::optional<std::string> size;

  // Returns nullptr for a good value and otherwise the message to report. It dereferences the
  // text, so it must be called only when a value is there; an empty size in the query is not read
  // and leaves the field unset.
  static const char* check_size(const std::optional<std::string>& text) {
    return *text == "s" || *text == "m" ? nullptr : "must be s or m";
  }

  template <class = void>
  static constexpr auto json_record() {
    using R = ClosedSample;
    // The check is the last argument of the size entry, while lane has none and takes whatever
    // text is sent.
    return json::record<R>("ClosedSample",
                           json::no_array,
                           json::field("lane", &R::lane, json::omit_if_absent),
                           json::field("size", &R::size, json::omit_if_absent, &R::check_size));
  }
};

// Unlike the readers above, this one also refuses names the record does not declare. Pairs are
// judged from left to right and the first fault ends the reading, so swapping two pairs can change
// the reason.
TEST(FormRecord, AClosedQueryRefusesItsFirstFaultInTheOrderSent) {
  using Why = form_record::Refusal::Why;
  struct Row {
    std::string query;
    std::optional<std::string> lane;  // when read
    std::optional<std::string> size;
    std::optional<Why> why;  // when refused
    std::string name;
    std::string value;
    std::string message;
  };
  // "size=x&other=1" is refused as invalid, but "other=1&size=x" as unknown, because the fault met
  // first wins. In "lane=&lane=a" the empty pair already counts as given, so the second is a
  // repeat and its value "a" is reported. "other=&other=1" is therefore a repeat too, and not an
  // unknown name.
  const std::vector<Row> rows = {
      {"", std::nullopt, std::nullopt, std::nullopt, "", "", ""},
      {"lane=a+b&size=m", "a b", "m", std::nullopt, "", "", ""},
      // An empty value is given but not read, for an unknown name too.
      {"lane=&size&other=", std::nullopt, std::nullopt, std::nullopt, "", "", ""},
      {"lane=&lane=a", std::nullopt, std::nullopt, Why::twice, "lane", "a", ""},
      {"other=&other=1", std::nullopt, std::nullopt, Why::twice, "other", "1", ""},
      {"other=1&lane=a&lane=b", std::nullopt, std::nullopt, Why::unknown, "other", "1", ""},
      {"size=x&other=1", std::nullopt, std::nullopt, Why::invalid, "size", "x", "must be s or m"},
      {"other=1&size=x", std::nullopt, std::nullopt, Why::unknown, "other", "1", ""},
      {"Lane=a", std::nullopt, std::nullopt, Why::unknown, "Lane", "a", ""},
      // Bytes that are not UTF-8 are U+FFFD, in names and values.
      {"lane=a%C3&%FFx=1", std::nullopt, std::nullopt, Why::unknown, "\uFFFDx", "1", ""},
      {"lane=a%C3", "a\uFFFD", std::nullopt, std::nullopt, "", "", ""},
  };
  for (const Row& row : rows) {
    const auto got = form_record::read_closed<ClosedSample>(row.query);
    // No reason means the row must be read; only then are lane and size compared.
    if (!row.why) {
      ASSERT_TRUE(got) << row.query;
      EXPECT_EQ(got->lane, row.lane) << row.query;
      EXPECT_EQ(got->size, row.size) << row.query;
      continue;
    }
    ASSERT_FALSE(got) << row.query;
    EXPECT_EQ(got.error().why, *row.why) << row.query;
    EXPECT_EQ(got.error().name, row.name) << row.query;
    EXPECT_EQ(got.error().value, row.value) << row.query;
    // Only a failed check supplies a message. For a repeated or unknown name it stays empty, and
    // the reason and name say what was wrong.
    EXPECT_EQ(got.error().message, row.message) << row.query;
  }
}

}  // namespace

namespace {

// What the typed routes' functions were handed, and how often they ran.
struct Handed {
  // Mutable because the route functions receive a const Handed& and still have to record that they
  // ran.
  mutable int runs = 0;
  mutable std::string got;
};

// Writes name/count/note, with "-" for an absent note, so name=a&count=2 shows as "a/2/-".
std::string seen_sample(const FormSample& sample) {
  return sample.name + "/" + std::to_string(sample.count) + "/" + sample.note.value_or("-");
}

asio::awaitable<net::Response> query_fn(const Handed& handed, net::Request&, FormSample query) {
  ++handed.runs;
  // The leading word tells which function ran, so a route bound to the wrong one shows up in the
  // comparison.
  handed.got = "query " + seen_sample(query);
  co_return net::Response::text(200, "ran\n");
}

asio::awaitable<net::Response> form_fn(const Handed& handed, net::Request& request, FormSample form) {
  ++handed.runs;
  // The id comes from the {id} part of the path: a post to /f/7 with name=a%20b, count=%2B3 and
  // note=n gives "form 7 a b/3/n".
  handed.got = "form " + std::string(request.param("id")) + " " + seen_sample(form);
  co_return net::Response::text(200, "ran\n");
}

// The query comes first and the form second. Both have the same type, so the compiler would not
// notice a swap; the row with name=q in the query and name=f in the form does.
asio::awaitable<net::Response> both_fn(const Handed& handed, net::Request&, FormSample query, FormSample form) {
  ++handed.runs;
  handed.got = "both " + seen_sample(query) + " " + seen_sample(form);
  co_return net::Response::text(200, "ran\n");
}

// Takes the result of the reading instead of the record, so it also runs when the form was refused
// and chooses the answer itself. That is why the refused rows for /fr expect 200.
asio::awaitable<net::Response> form_or_refusal_fn(const Handed& handed, net::Request&,
                                                  std::expected<FormSample, net::Response> form) {
  ++handed.runs;
  handed.got = form ? "form " + seen_sample(*form)
                    : "refused " + std::to_string(form.error().status()) + " " + form.error().body();
  co_return net::Response::text(200, "ran\n");
}

using tessaline_ui::page_module::Route;
// The handlers are template arguments, which lets the whole table be a constant. A request reaches
// them only through the state given to add_routes, so a single table serves all rows.
constexpr auto TYPED = std::to_array<tessaline_ui::page_module::Bound<Handed>>({
    form_record::query_route<query_fn>(Route{.method = "GET", .path = "/q"}),
    form_record::form_route<form_fn>(Route{.method = "POST", .path = "/f/{id}"}),
    form_record::query_form_route<both_fn>(Route{.method = "POST", .path = "/qf"}),
    form_record::framework_query_route<query_fn>(Route{.method = "GET", .path = "/fq"}),
    form_record::form_or_refusal_route<form_or_refusal_fn>(Route{.method = "POST", .path = "/fr"}),
});

// Goes through a real router, so it covers matching the path, reading the records and calling the
// function in one go.
TEST(FormRecord, ATypedRouteIsHandedItsRecordsReadOnce) {
  struct Row {
    std::string method;
    std::string target;
    std::optional<std::string> type;
    std::string body;
    int status;
    std::string answer;  // the refusal's text, or "ran\n"
    std::string got;     // what the function was handed; empty when it did not run
  };
  const std::string form_type = "application/x-www-form-urlencoded";
  // For /qf the form "name=f" lacks count in both failing rows. With a faulty query the answer is
  // 400, and only with a good query does the form's 422 come through, which fixes the order of the
  // two readings.
  const std::vector<Row> rows = {
      {"GET", "/q?name=a&count=2", std::nullopt, "", 200, "ran\n", "query a/2/-"},
      {"GET", "/q?name=a&count=x", std::nullopt, "", 400, "The field \"count\" must be a whole number.\n", ""},
      {"GET", "/q?count=1", std::nullopt, "", 400, "The field \"name\" is missing.\n", ""},
      {"POST", "/f/7", form_type, "name=a%20b&count=%2B3&note=n", 200, "ran\n", "form 7 a b/3/n"},
      {"POST",
       "/f/7",
       std::nullopt,
       "name=a&count=1",
       415,
       "This address takes a form (application/x-www-form-urlencoded).\n",
       ""},
      {"POST", "/f/7", form_type, "name=a&name=b&count=1", 422, "The field \"name\" is given twice.\n", ""},
      {"POST", "/qf?name=q&count=1", form_type, "name=f&count=2", 200, "ran\n", "both q/1/- f/2/-"},
      // The query is refused before the form is read.
      {"POST", "/qf?name=q", form_type, "name=f", 400, "The field \"count\" is missing.\n", ""},
      {"POST", "/qf?name=q&count=1", form_type, "name=f", 422, "The field \"count\" is missing.\n", ""},
      // A query refused in the framework's words, as its reader refuses it.
      {"GET", "/fq?name=a&count=2", std::nullopt, "", 200, "ran\n", "query a/2/-"},
      {"GET",
       "/fq?name=a&count=2&name=b",
       std::nullopt,
       "",
       400,
       "Failed to deserialize query string: duplicate field `name`",
       ""},
      // A form whose refusal the function tells is handed it, and answers.
      {"POST", "/fr", form_type, "name=a&count=1", 200, "ran\n", "form a/1/-"},
      {"POST",
       "/fr",
       std::nullopt,
       "name=a&count=1",
       200,
       "ran\n",
       "refused 415 This address takes a form (application/x-www-form-urlencoded).\n"},
      {"POST",
       "/fr",
       form_type,
       "name=a&count=1&count=2",
       200,
       "ran\n",
       "refused 422 The field \"count\" is given twice.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method + " " + row.target + " " + row.body);
    // New for every row, so the count and text cannot carry over from the row before.
    auto handed = std::make_shared<const Handed>();
    net::Router router;
    tessaline_ui::page_module::add_routes(router, TYPED, handed);
    net::Request request(row.method, row.target);
    if (row.type) request.headers().add("content-type", *row.type);
    request.set_body(net::Body(row.body));
    asio::io_context io;
    std::optional<net::Response> answer;
    // The call only queues the work; nothing is answered until io.run() below, which returns once
    // the coroutine has finished. If it throws, answer stays empty and the assertion after the run
    // fails.
    asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, net::Response got) {
      if (!e) answer = std::move(got);
    });
    io.run();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status(), row.status);
    EXPECT_EQ(answer->body(), row.answer);
    // An empty got means the request was refused before the function was reached, so it must not
    // have run at all. Otherwise it must have run exactly once, which would also catch a route
    // that calls it twice.
    EXPECT_EQ(handed->runs, row.got.empty() ? 0 : 1);
    EXPECT_EQ(handed->got, row.got);
  }
}

}  // namespace
