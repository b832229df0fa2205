// The setup script comes from the archive comment, so it is hostile input
// too. The lines of a Text block are read again as commands: a comment made
// of "Text" lines once made every line add the whole rest of the script to
// the start dialog's text (quadratic in time, hundreds of megabytes).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/setup_script.h"
#include "app/sfx_settings.h"
#include "platform/memory.h"

namespace {

using bix::ScriptPass;

struct TextCase {
  const char* what;
  std::string script;
  std::string expectedStart;  // the text must begin with this
};

TEST(ScriptResources, StartDialogTextStaysBounded) {
  std::string textLines;
  while (textLines.size() < 8192) textLines += "Text\r\n";
  std::string oneLiners;
  const std::string longValue(3000, 'v');
  while (oneLiners.size() < 200000) oneLiners += "Text=" + longValue + "\r\n";
  const TextCase cases[] = {
      // The first Text reads the rest of the script as its block.
      {"a comment of Text lines", textLines, "Text\r\nText\r\n"},
      // One-line texts joined by <br>.
      {"many long one-line texts", oneLiners, longValue + "<br>" + longValue},
  };
  for (const TextCase& c : cases) {
    bix::ScriptHost host;
    bix::SfxSettings settings{};
    bix::runScript(host, settings, c.script.c_str(), ScriptPass::OnDialogInit);
    ASSERT_NE(settings.htmlText, nullptr) << c.what;
    const std::string html = settings.htmlText;
    bix::release(settings.htmlText);
    // One full block (64 KB) and a little more is all the dialog gets.
    EXPECT_LE(html.size(), size_t(70000)) << c.what;
    EXPECT_GE(html.size(), size_t(60000)) << c.what << ": the text was cut far below its bound";
    EXPECT_EQ(html.compare(0, c.expectedStart.size(), c.expectedStart), 0) << c.what;
  }
}

}  // namespace
