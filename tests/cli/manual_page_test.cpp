// End-to-end: the manual page docs/brevio.1 keeps up with the program.
// Every option of the usage text appears in it exactly as the usage text
// writes it (with its value placeholder, as in "-in [fn]"), every option of
// the README's option table and every environment variable appears in it,
// the three agree on the exit statuses, and groff formats it without a
// warning.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "render_support.h"

namespace {

const std::string kManualPage = std::string(BREVIO_SOURCE_DIR) + "/docs/brevio.1";

// The manual page as text: font changes removed, "\-" read as "-".
std::string manual_text() {
  std::string in = read_file(kManualPage), out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\\' && i + 1 < in.size()) {
      if (in[i + 1] == '-') {
        out += '-';
        ++i;
        continue;
      }
      if (in[i + 1] == 'f' && i + 2 < in.size()) {  // \fB, \fI, \fR, \fP
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// The options of the usage text as it writes them: "-orc [orcfile]" and
// "-bitstream [bitfile]" from the two usage lines, then the part before
// the colon of each line of the option list ("-out [file].wav").
std::vector<std::string> usage_options(const std::string& usage) {
  std::vector<std::string> options;
  std::istringstream lines(usage);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t at = line.find("brevio -");
    if (at != std::string::npos) {
      std::size_t end = line.find(" [options]");
      options.push_back(line.substr(at + 7, end - (at + 7)));
      continue;
    }
    std::size_t colon = line.find(" : ");
    std::size_t dash = line.find('-');
    if (colon == std::string::npos || dash == std::string::npos || dash > colon) continue;
    if (line.find_first_not_of(" *") != dash) continue;
    std::string option = line.substr(dash, colon - dash);
    option.erase(option.find_last_not_of(' ') + 1);
    options.push_back(option);
  }
  return options;
}

TEST(ManualPage, GivesEveryOptionOfTheUsageTextAsItIsWritten) {
  RunResult help = run_brevio({"-help"});
  ASSERT_EQ(help.status, 0);
  std::vector<std::string> options = usage_options(help.out);
  // the two usage lines and the 19 lines of the option list
  ASSERT_EQ(options.size(), 21u) << help.out;
  EXPECT_EQ(options[0], "-orc [orcfile]");
  EXPECT_EQ(options[1], "-bitstream [bitfile]");
  const std::string page = manual_text();
  for (const std::string& option : options)
    EXPECT_NE(page.find(option), std::string::npos) << "brevio.1 lacks \"" << option << "\"";
}

TEST(ManualPage, GivesEveryOptionOfTheReadmeAndEveryEnvironmentVariable) {
  const std::string readme = read_file(std::string(BREVIO_SOURCE_DIR) + "/README.md");
  const std::string page = manual_text();
  // The first column of the README's option table: "| `-temp DIR` | ...".
  std::istringstream lines(readme);
  std::string line;
  int rows = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("| `-", 0) != 0) continue;
    std::string option = line.substr(3, line.find_first_of(" `", 3) - 3);
    ++rows;
    EXPECT_NE(page.find(option), std::string::npos) << "brevio.1 lacks " << option;
  }
  EXPECT_EQ(rows, 21) << "the README's option table was not found whole";
  for (const char* name : {"TEMP", "TMP", "SAOL_CPP", "YYDEBUG"})
    EXPECT_NE(page.find(".B " + std::string(name) + "\n"), std::string::npos)
        << "brevio.1 does not describe " << name;
}

// The usage text, the README and the manual page agree on the options and
// the exit statuses: every option the usage text lists is a row of the
// README's table (whose rows the test above finds in the manual page), and
// both documents give every exit status brevio has.
TEST(ManualPage, UsageReadmeAndManualPageAgree) {
  const std::string readme = read_file(std::string(BREVIO_SOURCE_DIR) + "/README.md");
  const std::string page = manual_text();
  RunResult help = run_brevio({"-help"});
  for (std::string option : usage_options(help.out)) {
    option = option.substr(0, option.find_first_of(" ["));
    EXPECT_NE(readme.find("| `" + option), std::string::npos) << "the README's table lacks " << option;
  }
  const std::size_t readme_status = readme.find("Exit status:");
  ASSERT_NE(readme_status, std::string::npos);
  const std::string readme_statuses = readme.substr(readme_status, readme.find("\n\n", readme_status) - readme_status);
  const std::size_t page_status = page.find(".SH EXIT STATUS");
  ASSERT_NE(page_status, std::string::npos);
  const std::string page_statuses = page.substr(page_status, page.find(".SH", page_status + 1) - page_status);
  for (const char* status : {"0", "1", "5"}) {
    EXPECT_NE(readme_statuses.find(std::string(" ") + status + " "), std::string::npos)
        << "the README's exit statuses lack " << status;
    EXPECT_NE(page_statuses.find(std::string(".B ") + status + "\n"), std::string::npos)
        << "brevio.1's EXIT STATUS lacks " << status;
  }
}

TEST(ManualPage, FormatsWithoutWarnings) {
  if (command_output("command -v groff").empty())
    GTEST_SKIP() << "groff is not installed (tools/install-deps.sh installs it)";
  EXPECT_EQ(command_output("groff -ww -z -man '" + kManualPage + "' 2>&1"), "");
  // and the formatted page is there, headings and all
  const std::string text =
      command_output("groff -man -Tascii -P-cbou '" + kManualPage + "' 2>/dev/null");
  for (const char* heading : {"\nOPTIONS\n", "\nENVIRONMENT\n", "\nEXIT STATUS\n", "\nFILES\n"})
    EXPECT_NE(text.find(heading), std::string::npos) << heading;
}

}  // namespace
