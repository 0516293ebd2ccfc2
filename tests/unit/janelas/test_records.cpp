/*
 * Pins how the capture records are read from JSON and written back: field order, integer ranges,
 * defaults and exact error texts. One helper parses a text and reads it as the requested record;
 * the other reduces that to the error, so refusals fit in a table. Records are read from objects
 * by key and from arrays by position.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "janelas/records.h"

using core::json::Json;
using janelas::JanelaAlvo;
using janelas::MonitorGeom;
using janelas::Region;
namespace json = core::json;

namespace {
template <class T>
core::Result<T> from(std::string_view text) {
  auto j = json::parse(text);
  // The prefix keeps a typing slip in a test's JSON apart from a refusal by the record reader.
  if (!j) return core::Err("parse: " + j.error());
  return json::read<T>(*j);
}
template <class T>
std::string err_of(std::string_view text) {
  auto r = from<T>(text);
  // An unexpected success becomes a text that matches no wanted error, so the comparison fails and
  // prints it without asking a good result for its error.
  return r.ok() ? std::string("(accepted)") : r.error();
}
}  // namespace

TEST(CaptureRecords, MonitorGeomReading) {
  // A whole list_monitors entry reads as its first six fields.
  auto m = from<MonitorGeom>(
      R"({"adapter":1,"output":2,"x":-1920,"y":-1080,"w":1920,"h":1080,"primary":false,"gpu":"NVIDIA","hz":144})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(*m, (MonitorGeom{1, 2, -1920, -1080, 1920, 1080}));
  auto a = from<MonitorGeom>("[0,0,0,0,4294967295,1]");
  ASSERT_TRUE(a.ok()) << a.error();
  // The largest u32 must survive unchanged; a signed 32-bit step on the way would turn it into -1.
  EXPECT_EQ(a->w, 4294967295u);

  struct Case {
    const char* text;
    const char* err;
  };
  // The numbers sit just past the limits: 4294967296 is 2^32 and 2147483648 is 2^31. A
  // whole-valued 1920.0 is still refused as a float. With several fields absent, the first in
  // declaration order is named. The duplicate `x` is reported by the reader, not the parser, so
  // parsing has to keep both keys.
  const Case cases[] = {
      {"[0,0,0,0,1920]", "invalid length 5, expected struct MonitorGeom with 6 elements"},
      {"[0,0,0,0,1920,1080,1]", "invalid length 7, expected fewer elements in array"},
      {R"({"adapter":0,"output":0,"x":0,"y":0,"w":-1,"h":1})", "invalid value: integer `-1`, expected u32"},
      {R"({"adapter":0,"output":0,"x":0,"y":0,"w":4294967296,"h":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"adapter":0,"output":0,"x":0,"y":0,"w":1920.0,"h":1})",
       "invalid type: floating point `1920.0`, expected u32"},
      {R"({"adapter":0,"output":0,"x":2147483648,"y":0,"w":1,"h":1})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"output":0,"w":1})", "missing field `adapter`"},
      {R"({"adapter":0,"output":0,"x":0,"x":0,"y":0,"w":1,"h":1})", "duplicate field `x`"},
      {R"("monitor")", "invalid type: string \"monitor\", expected struct MonitorGeom"},
  };
  for (const auto& c : cases) EXPECT_EQ(err_of<MonitorGeom>(c.text), c.err) << c.text;
}

TEST(CaptureRecords, RegionAndJanelaAlvoReading) {
  auto r = from<Region>(R"({"x":-5,"y":-6,"w":7,"h":8})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (Region{-5, -6, 7, 8}));
  EXPECT_EQ(err_of<Region>("[1,2,3]"), "invalid length 3, expected struct Region with 4 elements");
  EXPECT_EQ(err_of<Region>(R"({"x":1,"y":2,"w":3})"), "missing field `h`");

  // Only hwnd is required; the text fields default to empty. The handle is the largest u64, which
  // a detour through a double would round.
  auto j = from<JanelaAlvo>(R"({"hwnd":18446744073709551615})");
  ASSERT_TRUE(j.ok()) << j.error();
  EXPECT_EQ(*j, (JanelaAlvo{18446744073709551615ull, "", "", ""}));
  auto arr = from<JanelaAlvo>(R"([42,"app.exe"])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  // An array may stop early in the same way, as long as the handle is there.
  EXPECT_EQ(*arr, (JanelaAlvo{42, "app.exe", "", ""}));
  EXPECT_EQ(err_of<JanelaAlvo>(R"({"exe":"a.exe"})"), "missing field `hwnd`");
  // An explicit null is not treated as an absent field, so no default steps in.
  EXPECT_EQ(err_of<JanelaAlvo>(R"({"hwnd":1,"exe":null})"), "invalid type: null, expected a string");
  EXPECT_EQ(err_of<JanelaAlvo>("[]"), "invalid length 0, expected struct JanelaAlvo with 4 elements");
  EXPECT_EQ(err_of<JanelaAlvo>(R"([1,"a","b","c","d"])"), "invalid length 5, expected fewer elements in array");
}

TEST(CaptureRecords, WritingKeepsKeyOrderAndWidths) {
  janelas::MonitorInfo mi{{0, 1, -1280, 0, 1280, 1024}, false, "Intel", 75};
  // The geometry's fields are written flat into the entry, ahead of the others, not as a nested
  // object.
  EXPECT_EQ(json::dump(Json(mi)),
            R"({"adapter":0,"output":1,"x":-1280,"y":0,"w":1280,"h":1024,"primary":false,"gpu":"Intel","hz":75})");
  janelas::JanelaInfo min;
  min.hwnd = 18446744073709551615ull;
  min.titulo = "Sem título";
  min.exe = "a.exe";
  min.classe = "C";
  min.minimizada = true;
  // Fields left unset are still written, as zeros, false or null, so the set of keys does not
  // depend on the window's state.
  EXPECT_EQ(json::dump(Json(min)),
            R"({"hwnd":18446744073709551615,"titulo":"Sem título","exe":"a.exe","classe":"C","x":0,"y":0,"w":0,"h":0,"minimizada":true,"telaCheia":false,"icone":null})");
  // A MonitorInfo read back as a MonitorGeom gives its monitor.
  auto back = json::read<MonitorGeom>(Json(mi));
  ASSERT_TRUE(back.ok());
  // The extra keys primary, gpu and hz are ignored when the entry is read back.
  EXPECT_EQ(*back, mi.geom);
}
