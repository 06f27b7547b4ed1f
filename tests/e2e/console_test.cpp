// The console as a terminal shows it and as a log keeps it: progress that
// never goes back and leaves nothing behind, lines in the order they were
// made, --quiet, folder runs, and the input never its own output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace {

// What a terminal shows: a carriage return goes to the start of the line,
// later characters overwrite earlier ones. Each time a line is returned to,
// what it showed then.
struct Screen {
  // Starts with one empty line, so lines.back() is valid from the first byte on.
  std::vector<std::string> lines{""};
  std::vector<std::string> shown_at_returns;
  // Never beyond the end of the current line: it returns to 0 on a carriage return or newline and
  // moves on by one for each character written.
  size_t column = 0;

  explicit Screen(const std::string& bytes) {
    for (char c : bytes) {
      if (c == '\r') {
        // Saved before anything overwrites it. For "ab\rc" this keeps "ab", while the line itself
        // ends up as "cb".
        shown_at_returns.push_back(lines.back());
        column = 0;
      } else if (c == '\n') {
        lines.emplace_back();
        column = 0;
      } else {
        std::string& line = lines.back();
        if (column < line.size()) line[column] = c;
        else line.push_back(c);
        ++column;
      }
    }
  }
};

// Every progress line the terminal showed is whole and none goes back.
void expect_clean_progress(const std::string& bytes, const std::string& prefix, const std::string& suffix) {
  const Screen screen(bytes);
  // Below any percentage, so a first line of 0% passes.
  int last = -1;
  int seen = 0;
  for (const std::string& line : screen.shown_at_returns) {
    // Other text, such as log lines or another picture's progress, is passed over.
    if (line.rfind(prefix, 0) != 0) continue;
    ++seen;
    const std::string rest = line.substr(prefix.size());
    const size_t end = rest.find(suffix);
    ASSERT_NE(end, std::string::npos) << "'" << line << "'";
    // The suffix must end the line. If "converting: 5%" were written over "converting: 100%", the
    // line would read "converting: 5%0%" and fail here.
    EXPECT_EQ(end + suffix.size(), rest.size()) << "residue: '" << line << "'";
    const int percent = std::stoi(rest.substr(0, end));
    // Repeats are allowed but a drop is not, so a conversion that reads and then writes cannot
    // start again from 0% for its second half.
    EXPECT_GE(percent, last) << "went back: '" << line << "'";
    last = percent;
  }
  // Prints the raw bytes when no line matched, for example because the prefix is wrong.
  EXPECT_GT(seen, 0) << bytes;
  EXPECT_EQ(last, 100);
}

// Passes the command to sh as one string, for tests that need redirection, background jobs or
// limits. The shell splits and expands it, so names put into it must need no quoting.
Outcome shell(const std::string& command, const std::string& input = "") {
  return run_program({"/bin/sh", "-c", command}, input);
}

class DriverE2eConsole : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the directory exists before the test body
  // starts and is not shared with other tests.
  ScratchDir scratch;
};

TEST_F(DriverE2eConsole, EveryRouteShowsOneProgressPassOnATerminal) {
  write_v2("house.pic", 64, 150);
  // These two runs make the inputs for the routes below, the second from the result of the first,
  // so their order matters.
  ASSERT_EQ(vmconvrt({"house.pic", "house.st"}).exit_code, 0);
  ASSERT_EQ(vmconvrt({"house.st", "house.pcx"}).exit_code, 0);
  struct Route {
    std::vector<std::string> args;
  };
  // Read then write (both show progress), write only, read only.
  const Route routes[] = {{{"house.pic", "a.png"}}, {{"house.pic", "a.gif"}}, {{"house.pic", "a.tif"}},
                          {{"house.pcx", "b.png"}}, {{"house.st", "c.png"}},  {{"house.st", "c.pcx"}},
                          {{"house.pic", "d.st"}},  {{"house.pcx", "e.st"}}};
  for (const Route& route : routes) {
    SCOPED_TRACE(route.args[0] + " -> " + route.args[1]);
    const TerminalOutcome outcome = run_in_terminal(vmconvrt_argv(route.args));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.screen_bytes;
    expect_clean_progress(outcome.screen_bytes, "converting: ", "%");
  }
}

TEST_F(DriverE2eConsole, TheOldRoutesKeepTheirBytes) {
  write_v2("house.pic", 40, 24);
  const Outcome piped = vmconvrt({"house.pic", "p.st"});
  const TerminalOutcome shown = run_in_terminal(vmconvrt_argv({"house.pic", "t.st"}));
  // Piped output arrives as two streams and the terminal shows one. Putting them end to end is
  // right only while all of the error stream comes after the standard output.
  std::string expected = piped.out + piped.err;
  const size_t at = expected.find("p.st");
  // Only the first "p.st" is replaced, so this relies on the run naming its output once.
  expected.replace(at, 4, "t.st");
  EXPECT_EQ(shown.screen_bytes, expected);
  EXPECT_EQ(read_bytes("p.st"), read_bytes("t.st"));
}

TEST_F(DriverE2eConsole, LinesComeInTheOrderTheyWereMadeIntoOneLog) {
  write_v2("house.pic", 8, 2);
  // An existing output brings up the question, which the "n" passed below answers.
  write_bytes("house.st", Bytes{1, 2});
  // The order of the redirections matters: standard output goes to the log first, then the error
  // stream joins it. Standard output to a file is normally buffered in blocks, so the lines keep
  // their order only if it is flushed before the error stream is written. With exec the program
  // replaces the shell, and its exit code is the one seen here.
  Outcome asked = shell("exec " + vmconvrt_argv({})[0] + " house.pic >log 2>&1", "n");
  EXPECT_EQ(asked.exit_code, 1);
  const Bytes asked_log = read_bytes("log");
  EXPECT_EQ(std::string(asked_log.begin(), asked_log.end()),
            "house.pic is a Vellumark 2.x file.\n"
            "Output file house.st already exists.\nOK to overwrite? (Y/N): "
            "house.st: access denied.\nPlease choose another output file name.");
  ASSERT_EQ(mkdir("out", 0755), 0);
  write_bytes("junk.pic", Bytes(20, 'x'));
  Outcome folder = shell("exec " + vmconvrt_argv({})[0] + " --into=out house.pic junk.pic >log 2>&1");
  // One failure makes the whole run exit with 1, although house.pic was converted and the run
  // reached its summary.
  EXPECT_EQ(folder.exit_code, 1);
  const Bytes log = read_bytes("log");
  EXPECT_EQ(std::string(log.begin(), log.end()),
            "house.pic -> out/house.st\njunk.pic: Could not identify file junk.pic.\n"
            "1 converted, 0 skipped, 1 failed.\n");
}

TEST_F(DriverE2eConsole, QuietShowsOnlyFailures) {
  write_v2("house.pic", 8, 2);
  Outcome done = vmconvrt({"--quiet", "house.pic"});
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "");
  Outcome missing = vmconvrt({"--quiet", "missing.pic"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "missing.pic: No such file or directory\nCould not open input file.\n");
  ASSERT_EQ(mkdir("out", 0755), 0);
  Outcome folder = vmconvrt({"--quiet", "--into=out", "house.pic", "missing.pic"});
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_EQ(folder.out, "");
  // A folder run puts both messages of a failure on one line, joined by "; ", where the single run
  // above uses two lines. The summary is left out as well.
  EXPECT_EQ(folder.err, "missing.pic: No such file or directory; Could not open input file.\n");
}

TEST_F(DriverE2eConsole, AFolderRunOnATerminalShowsWhereItIs) {
  write_v2("a.pic", 30, 60);
  write_v2("longer-name.pic", 30, 60);
  ASSERT_EQ(mkdir("out", 0755), 0);
  // The longer name goes first, so anything the second picture's shorter progress line fails to
  // cover would show up as residue.
  const TerminalOutcome outcome =
      run_in_terminal(vmconvrt_argv({"--into=out", "--to=png", "longer-name.pic", "a.pic"}));
  EXPECT_EQ(outcome.exit_code, 0);
  // The prefix selects the second picture's lines only. The first picture's progress is not
  // checked here.
  expect_clean_progress(outcome.screen_bytes, "[2/2] a.pic ", "%");
  const Screen screen(outcome.screen_bytes);
  // The log lines stay, each on a line of its own with nothing left of the progress.
  std::vector<std::string> lines;
  // Blanks written over old progress remain in the model as trailing spaces, so they are trimmed
  // from a copy of each line, and lines that held nothing else are dropped.
  for (std::string line : screen.lines) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"longer-name.pic -> out/longer-name.png", "a.pic -> out/a.png",
                                             "2 converted, 0 skipped, 0 failed."}));
}

TEST_F(DriverE2eConsole, TheInputIsNeverItsOwnOutput) {
  write_v2("a.pic", 8, 2);
  ASSERT_EQ(vmconvrt({"a.pic", "a.st"}).exit_code, 0);
  ASSERT_EQ(link("a.st", "hard.st"), 0);
  ASSERT_EQ(symlink("a.st", "soft.st"), 0);
  // Taken before the refused runs and compared after them, to show that none of them touched the
  // file through any of its names.
  const Bytes before = read_bytes("a.st");
  struct Case {
    std::vector<std::string> args;
    const char* output;
  };
  // Another spelling (arguments are lower-cased, names matched ignoring case),
  // a hard link, a symbolic link, and the version-2 input itself.
  const Case cases[] = {{{"A.ST", "a.st"}, "a.st"}, {{"a.st", "hard.st"}, "hard.st"},
                        {{"a.st", "soft.st"}, "soft.st"}, {{"soft.st", "a.st"}, "a.st"},
                        {{"a.pic", "a.pic"}, "a.pic"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // The "y" would agree to an overwrite if the program asked. The expected text has no question
    // in it, so the refusal has to come first.
    const Outcome outcome = vmconvrt(c.args, "y\n");
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, std::string(c.output) + " is the input file; choose another output name.\n");
  }
  EXPECT_EQ(read_bytes("a.st"), before);
  ASSERT_EQ(mkdir("out", 0755), 0);
  ASSERT_EQ(vmconvrt({"a.st", "out/a.pcc"}).exit_code, 0);
  // The output name made from out/a.pcc and the folder out is out/a.pcc again, since --to=pcx
  // gives the extension .pcc. Even --force does not allow that.
  Outcome folder = vmconvrt({"--into=out", "--force", "--to=pcx", "out/a.pcc"});
  EXPECT_EQ(folder.err, "out/a.pcc: out/a.pcc is the input file; choose another output name.\n"
                        "0 converted, 0 skipped, 1 failed.\n");
}

TEST_F(DriverE2eConsole, ForceAndSkipInASingleRunAndDotsAsDirectories) {
  write_v2("a.pic", 8, 2);
  write_bytes("a.st", Bytes{7});
  // Keeping an existing file is not a failure: the exit code is 0, and no question is asked.
  Outcome kept = vmconvrt({"--skip", "a.pic"});
  EXPECT_EQ(kept.exit_code, 0);
  EXPECT_EQ(kept.err, "Output file a.st already exists; kept.\n");
  EXPECT_EQ(read_bytes("a.st"), Bytes{7});
  Outcome forced = vmconvrt({"--force", "a.pic"});
  EXPECT_EQ(forced.exit_code, 0);
  EXPECT_EQ(forced.err, "\nDone.\n");
  EXPECT_NE(read_bytes("a.st"), Bytes{7});
  ASSERT_EQ(mkdir("sub", 0755), 0);
  // Changes the directory of the test process, which the child inherits. From here a.st means
  // sub/a.st, which does not exist yet, so the check below cannot be met by the earlier file. The
  // later steps need the way back up.
  ASSERT_EQ(chdir("sub"), 0);
  // The dots must be read as directories, not as a file name or the start of an extension.
  EXPECT_EQ(vmconvrt({"../a.pic", "."}).exit_code, 0);
  EXPECT_TRUE(file_exists("a.st"));
  EXPECT_EQ(vmconvrt({"../a.pic", "..", "--to=pcx"}).exit_code, 0);
  EXPECT_TRUE(file_exists("../a.pcc"));
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_EQ(vmconvrt({"a.pic", "sub/.", "--to=png"}).exit_code, 0);
  EXPECT_TRUE(file_exists("sub/a.png"));
}

TEST_F(DriverE2eConsole, EachPipeGoesWhenItsPictureEndsOrIsTold) {
  write_v2("a.pic", 8, 2);
  ASSERT_EQ(mkdir("out", 0755), 0);
  // Eighty pipes, each fed once, through a run that may hold only 40
  // descriptors: converted into a folder, then told by --info.
  std::string feed, names;
  for (int i = 0; i < 80; ++i) {
    const std::string name = "p" + std::to_string(i) + ".pic";
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    // Each cat runs in the background and blocks on opening its pipe until the program opens the
    // other end. It writes one copy and ends, so a program that opened a pipe a second time would
    // wait for a writer that never comes.
    feed += "cat a.pic >" + name + " & ";
    names += " " + name;
  }
  // The limit comes after the feeders in the command, so it applies to the program and not to
  // them. With 40 descriptors, a run that kept every pipe open would fail about halfway through
  // the eighty.
  const std::string run = "ulimit -n 40; " + vmconvrt_argv({})[0];
  // The status is saved before wait, which would replace $?, and wait lets all the feeders end
  // before the shell exits.
  const Outcome into = shell(feed + run + " --into=out" + names + " >/dev/null; status=$?; wait; exit $status");
  EXPECT_EQ(into.exit_code, 0) << into.err.substr(0, 2000);
  EXPECT_TRUE(into.err.ends_with("80 converted, 0 skipped, 0 failed.\n")) << into.err.substr(0, 2000);
  // The same pipes serve again, because feed starts eighty new writers.
  const Outcome info = shell(feed + run + " --info" + names + " >/dev/null; status=$?; wait; exit $status");
  EXPECT_EQ(info.exit_code, 0) << info.err.substr(0, 2000);
  EXPECT_EQ(info.err, "");
}

}  // namespace
