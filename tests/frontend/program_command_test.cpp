// The program's command line: help, version, and usage errors that never start the tray.
#include "frontend/program_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/get_command.h"
#include "tests/frontend/captured_output.h"

namespace brisklet::frontend {
namespace {

using test_output::Capture;
using test_output::Captured;
using test_output::LineCount;

Captured RunProgram(std::vector<std::string> args) {
  // The program name is put in front as argv[0], so callers pass only the arguments after it.
  args.insert(args.begin(), "brisklet");
  std::vector<char*> argv;
  // The pointers point into the strings in args, which stays alive and unchanged until Capture
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  return Capture([&] {
    const std::optional<int> status = RunProgramCommand(static_cast<int>(argv.size()), argv.data());
    return status ? *status : -1;  // -1: the tray program would start
  });
}

TEST(ProgramCommandTest, HelpPrintsEveryCommandAndEndsWithoutTheTray) {
  // Both spellings must give the same listing: exit 0, nothing on stderr, and each listed piece of
  // text on stdout.
  for (const char* help : {"--help", "-h"}) {
    const Captured c = RunProgram({help});
    EXPECT_EQ(c.status, 0) << help;
    EXPECT_TRUE(c.err.empty()) << c.err;
    for (const char* text : {"brisklet get", "--version", "--help", "--engine 0|1", "--threads N",
                             "--dir DIR", "--password PWD", "Exit status:"})
      EXPECT_NE(c.out.find(text), std::string::npos) << help << ": " << text;
  }
  const Captured version = RunProgram({"--version"});
  EXPECT_EQ(version.status, 0);
  // An exact comparison: the version line with its newline, and nothing else.
  EXPECT_EQ(version.out, "brisklet 1.8\n");
  const Captured getHelp = RunProgram({"get", "--help"});
  EXPECT_EQ(getHelp.status, 0);
  EXPECT_NE(getHelp.out.find("Exit status:"), std::string::npos);
}

TEST(ProgramCommandTest, NothingButTheProgramNameStartsTheTray) {
  std::vector<std::string> none = {"brisklet"};
  std::vector<char*> argv = {none[0].data()};
  // This calls RunProgramCommand directly rather than through RunProgram, so it checks the empty
  // optional itself instead of the -1 RunProgram turns it into.
  EXPECT_FALSE(RunProgramCommand(1, argv.data()).has_value());
}

// Every mistake is one line on stderr that names it and points to --help; nothing on stdout.
TEST(ProgramCommandTest, UsageErrorsNameTheProblemInOneLine) {
  // Each case holds the arguments after the program name and the phrase the stderr line must
  // contain.
  struct Case {
    std::vector<std::string> args;
    const char* named;
  } cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"download"}, "unknown command 'download'"},
      {{"--version", "x"}, "unexpected argument 'x'"},
      {{"get"}, "no LINK given"},
      {{"get", "--engine"}, "option '--engine' needs a value"},
      {{"get", "http://h/a.zip", "--dir"}, "option '--dir' needs a value"},
      {{"get", "--engine", "2", "http://h/a.zip"}, "--engine must be 0 or 1, not '2'"},
      {{"get", "--threads=many", "http://h/a.zip"}, "--threads needs a whole number, not 'many'"},
      {{"get", "--silent", "http://h/a.zip"}, "unknown option '--silent'"},
      {{"get", "http://h/a.zip", "http://h/b.zip"}, "one LINK at a time"},
  };
  for (const Case& c : cases) {
    const Captured r = RunProgram(c.args);
    // Errors at the top level and errors of the get command both end with kGetUsage.
    EXPECT_EQ(r.status, kGetUsage) << c.named;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // The whole message must be exactly one line, for example "unknown command 'download'" plus
    // the pointer to --help.
    EXPECT_EQ(LineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace brisklet::frontend
