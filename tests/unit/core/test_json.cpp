#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <time.h>
#include <string>
#include <vector>

#include "core/json.h"

using core::json::Json;
namespace json = core::json;

namespace {

template <class T>
std::string read_err(std::string_view text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j.ok()) << text;
  auto r = json::read<T>(*j);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? std::string() : r.error();
}

struct Pair {
  uint32_t a = 0;
  std::string b;
  static core::Result<Pair> read_json(const Json& v) {
    Pair p;
    auto r = json::RecordReader("Pair", 2).field("a", p.a).optional("b", p.b).read(v);
    if (!r) return core::Err(r.error());
    return p;
  }
};

}  // namespace

TEST(JsonRead, IntegersAreToldFromFloatsAndRangeChecked) {
  struct Case {
    const char* text;
    const char* u32_err;  // null when u32 accepts it
    const char* i32_err;
  };
  const Case cases[] = {
      {"0", nullptr, nullptr},
      {"4294967295", nullptr, "invalid value: integer `4294967295`, expected i32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected i32"},
      {"-1", "invalid value: integer `-1`, expected u32", nullptr},
      {"-2147483648", "invalid value: integer `-2147483648`, expected u32", nullptr},
      {"-2147483649", "invalid value: integer `-2147483649`, expected u32",
       "invalid value: integer `-2147483649`, expected i32"},
      {"59.94", "invalid type: floating point `59.94`, expected u32",
       "invalid type: floating point `59.94`, expected i32"},
      {"1920.0", "invalid type: floating point `1920.0`, expected u32",
       "invalid type: floating point `1920.0`, expected i32"},
      {"1e3", "invalid type: floating point `1000.0`, expected u32",
       "invalid type: floating point `1000.0`, expected i32"},
      {"\"7\"", "invalid type: string \"7\", expected u32", "invalid type: string \"7\", expected i32"},
      {"true", "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected i32"},
      {"null", "invalid type: null, expected u32", "invalid type: null, expected i32"},
      {"[]", "invalid type: sequence, expected u32", "invalid type: sequence, expected i32"},
      {"{}", "invalid type: map, expected u32", "invalid type: map, expected i32"},
  };
  for (const auto& c : cases) {
    auto j = json::parse(c.text);
    ASSERT_TRUE(j.ok()) << c.text;
    auto u = json::read<uint32_t>(*j);
    auto i = json::read<int32_t>(*j);
    if (c.u32_err)
      EXPECT_EQ(u.ok() ? "" : u.error(), c.u32_err) << c.text;
    else
      EXPECT_TRUE(u.ok()) << c.text;
    if (c.i32_err)
      EXPECT_EQ(i.ok() ? "" : i.error(), c.i32_err) << c.text;
    else
      EXPECT_TRUE(i.ok()) << c.text;
  }
}

TEST(JsonRead, ValuesBuiltInCodeReadLikeParsedOnes) {
  EXPECT_EQ(*json::read<uint32_t>(Json(30)), 30u);
  EXPECT_EQ(json::read<uint32_t>(Json(-3)).error(), "invalid value: integer `-3`, expected u32");
  EXPECT_EQ(json::read<uint8_t>(Json(300)).error(), "invalid value: integer `300`, expected u8");
}

TEST(JsonRead, U64KeepsTheWholeUnsignedRange) {
  auto j = json::parse("18446744073709551615");
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(*json::read<uint64_t>(*j), 18446744073709551615ull);
  // One past the range is no integer any more: the reader reports it as a float.
  EXPECT_EQ(read_err<uint64_t>("18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e19`, expected u64");
}

TEST(JsonRead, OtherScalarTypes) {
  EXPECT_EQ(read_err<bool>("1"), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_err<std::string>("null"), "invalid type: null, expected a string");
  EXPECT_EQ(*json::read<double>(*json::parse("2")), 2.0);
  EXPECT_EQ(read_err<double>("\"x\""), "invalid type: string \"x\", expected f64");
  // Optional: null is none, anything else is read as the inner type.
  EXPECT_FALSE(json::read<std::optional<bool>>(*json::parse("null"))->has_value());
  EXPECT_EQ(read_err<std::optional<bool>>("0"), "invalid type: integer `0`, expected a boolean");
  EXPECT_EQ((*json::read<std::vector<uint32_t>>(*json::parse("[1,2]"))), (std::vector<uint32_t>{1, 2}));
}

TEST(JsonRead, RecordsFromObjectsAndArrays) {
  struct Case {
    const char* text;
    const char* err;  // null: reads as a=7
  };
  const Case cases[] = {
      {R"({"a":7})", nullptr},
      {R"({"zz":{"deep":[1,2]},"a":7,"other":null})", nullptr},
      {R"([7])", nullptr},
      {R"([7,"x"])", nullptr},
      {R"({})", "missing field `a`"},
      {R"({"b":"x"})", "missing field `a`"},
      {R"({"a":7,"a":8})", "duplicate field `a`"},
      {R"({"a":-7})", "invalid value: integer `-7`, expected u32"},
      {R"({"a":7,"b":null})", "invalid type: null, expected a string"},
      {R"([])", "invalid length 0, expected struct Pair with 2 elements"},
      {R"([7,"x",1])", "invalid length 3, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Pair"},
      {R"(null)", "invalid type: null, expected struct Pair"},
  };
  for (const auto& c : cases) {
    auto j = json::parse(c.text);
    ASSERT_TRUE(j.ok()) << c.text;
    auto r = json::read<Pair>(*j);
    if (c.err) {
      EXPECT_EQ(r.ok() ? "" : r.error(), c.err) << c.text;
    } else {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(r->a, 7u);
    }
  }
}

TEST(JsonRead, DuplicatesOfUnknownKeysAreSkippedAndPayloadsKeepTheLastValue) {
  auto r = json::read_text<Pair>(R"({"x":1,"x":2,"a":3})");
  ASSERT_TRUE(r.ok()) << r.error();
  auto p = json::parse_payload(R"({"a":1,"b":"x","a":2})");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(json::dump(*p), R"({"a":2,"b":"x"})");
}

// An arguments object of n keys "k0".."k{n-1}" after "a":1, every tenth key again with
// its value negated, then "b":"x" and "a":7 last.
static std::string object_with_repeats(int n) {
  std::string text = "{\"a\":1";
  for (int i = 0; i < n; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  for (int i = 0; i < n; i += 10) text += ",\"k" + std::to_string(i) + "\":-" + std::to_string(i);
  return text + ",\"b\":\"x\",\"a\":7}";
}

// A page can send an arguments object of any size; collapsing its repeated keys must
// not cost a search of the whole object per key (100,000 keys once took 16.9 s).
TEST(JsonRead, AHugeArgumentsObjectCollapsesItsDuplicatesFirstPlaceLastValue) {
  constexpr int kKeys = 20000;
  const std::string text = object_with_repeats(kKeys);
  auto p = json::parse_payload(text);
  ASSERT_TRUE(p.ok()) << p.error();
  ASSERT_EQ(p->size(), size_t(kKeys + 2));
  auto it = p->begin();
  EXPECT_EQ(it.key(), "a");
  EXPECT_EQ(*it, 7);
  EXPECT_EQ(std::next(it).key(), "k0");
  EXPECT_EQ((*p)["k10"], -10);
  EXPECT_EQ((*p)["k11"], 11);
  EXPECT_EQ(std::prev(p->end()).key(), "b");
  auto r = json::read<Pair>(*p);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->a, 7u);
  EXPECT_EQ(r->b, "x");
  // The plain parser keeps every repeat, for the readers that refuse them.
  auto all = json::parse(text);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), size_t(kKeys + 2 + kKeys / 10 + 1));
  EXPECT_EQ(json::read<Pair>(*all).error(), "duplicate field `a`");
}

// The processor time this thread has used, in seconds: on a busy machine the time other
// work takes the processor away does not count. (Windows: the wall clock.)
static double thread_seconds() {
#ifdef _WIN32
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
#else
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
#endif
}

// What collapsing the repeated keys costs, not how fast this machine is: the same
// object parsed with the repeats kept (json::parse, one pass) and parsed and collapsed
// (json::parse_payload). One more pass with a hash of the keys costs about as much
// again; a search of the object per key costs a hundred times the parse at this size
// (and grows with it). Both are timed in turns, in this thread's own processor time,
// and each keeps its best run, so a busy machine's pauses drop out of both alike; the
// bound lies far between the two.
TEST(JsonRead, CollapsingTheRepeatsCostsAboutAParseNotAHundred) {
  constexpr int kKeys = 30000;
  constexpr double kMostRatio = 8.0;
  const std::string text = object_with_repeats(kKeys);
  auto seconds_of = [&](auto parser) {
    const double t0 = thread_seconds();
    auto p = parser(text);
    const double s = thread_seconds() - t0;
    EXPECT_TRUE(p.ok());
    return s;
  };
  double ratio = 0;
  // A round that a long stretch of load spoils for one of the two gets another.
  for (int round = 0; round < 3; ++round) {
    double t_parse = 1e9, t_collapse = 1e9;
    for (int i = 0; i < 5; ++i) {
      t_parse = std::min(t_parse, seconds_of(&json::parse));
      t_collapse = std::min(t_collapse, seconds_of(&json::parse_payload));
    }
    ratio = t_collapse / std::max(t_parse, 1e-6);
    std::printf("json collapse: %d keys parsed in %.2f ms, parsed and collapsed in %.2f ms, ratio %.1f\n", kKeys,
                t_parse * 1e3, t_collapse * 1e3, ratio);
    if (ratio < kMostRatio) break;
  }
  EXPECT_LT(ratio, kMostRatio);
}

TEST(JsonRead, SyntaxErrorsAreReportedNotThrown) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "nul", "\"\xff\"", "1 2"}) {
    auto r = json::parse(bad);
    EXPECT_FALSE(r.ok()) << bad;
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

TEST(JsonRead, NestingIsBoundedForEveryParser) {
  auto nested = [](size_t depth, const char* open, const char* close) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    s += "1";
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  // Tens of thousands deep once overflowed the stack; now a plain refusal.
  for (const std::string& deep : {nested(100000, "[", "]"), nested(100000, "{\"a\":", "}"), nested(65, "[", "]")}) {
    for (auto* parser : {&json::parse, &json::parse_payload}) {
      auto r = (*parser)(deep);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "nesting deeper than 64 levels");
    }
  }
  EXPECT_TRUE(json::parse_payload(nested(64, "{\"a\":", "}")).ok());
}

TEST(JsonWrite, CompactOrderedShortestAndNeverThrowing) {
  Json j = Json::object();
  j["z"] = 1;
  j["a"] = 0.1;
  j["m"] = 1920.0;
  j["s"] = std::string("ok\xff\xfe end");
  j["n"] = nullptr;
  j["neg"] = -5;
  EXPECT_EQ(json::dump(j), "{\"z\":1,\"a\":0.1,\"m\":1920.0,\"s\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD end\",\"n\":null,\"neg\":-5}");
  // What we write reads back to the same doubles.
  for (double d : {0.1, 1.0 / 3.0, 59.94, 1e-7, 123456789.125, 5e-324}) {
    Json v = d;
    auto back = json::parse(json::dump(v));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->get<double>(), d);
  }
}

TEST(JsonWrite, FloatFormatForMessages) {
  EXPECT_EQ(json::format_float(59.94), "59.94");
  EXPECT_EQ(json::format_float(1920.0), "1920.0");
  EXPECT_EQ(json::format_float(-0.5), "-0.5");
  EXPECT_EQ(json::format_float(1e21), "1e21");
  EXPECT_EQ(json::format_float(1.5e-7), "1.5e-7");
  EXPECT_EQ(json::format_float(0.001), "0.001");
  EXPECT_EQ(json::format_float(0.0), "0.0");
  EXPECT_EQ(json::format_float(123.0), "123.0");
}
