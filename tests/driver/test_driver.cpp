// The driver runs every command of the table: none of them may end it, and each line
// in gets one answer line out.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "core/process.h"
#include "shell/dispatch.h"
#include "support/temp_tree.h"

using core::json::Json;

TEST(Driver, EveryCommandIsAnsweredWithoutEndingTheDriver) {
  testsupport::TempTree dir;
  // Without arguments, and with arguments that name nothing, so no command acts on the
  // machine beyond reading it.
  std::string input;
  const auto names = shell::command_names();
  for (const auto& name : names) {
    input += core::json::dump(Json{{"cmd", name}, {"args", Json::object()}}) + "\n";
    input += core::json::dump(Json{{"cmd", name}, {"args", Json{{"dir", (dir.path() / "nada").string()}}}}) + "\n";
  }
  const auto in_file = dir.path() / "in.jsonl";
  std::ofstream(in_file) << input;

  core::SpawnOptions o;
  o.program = ONDARA_INVOKE;
  o.in = core::Stdio::truncate(in_file);  // as standard input the file is only read
  o.err_into_out = true;
  auto r = core::run_capture(o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->status.success()) << r->out;

  size_t answers = 0;
  std::istringstream lines(r->out);
  for (std::string line; std::getline(lines, line);) {
    auto j = core::json::parse_payload(line);
    ASSERT_TRUE(j && j->is_object()) << line;
    if (j->contains("event")) continue;
    ASSERT_TRUE(j->contains("ok") || j->contains("err")) << line;
    EXPECT_EQ(line.find("not managed"), std::string::npos) << line;
    EXPECT_EQ(line.find("panicked"), std::string::npos) << line;
    ++answers;
  }
  EXPECT_EQ(answers, 2 * names.size()) << r->out;
}
