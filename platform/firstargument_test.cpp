/*
 * Checks how the first argument is taken from an argument text. The table cases hand texts
 * straight to FirstArgumentOf; the argv cases go through host::SetProcessArguments, whose
 * process-wide setting FirstArgument reads, and clear it at the end.
 */
#include "platform/firstargument.h"

#include <gtest/gtest.h>

#include <string>

#include "host/commandline.h"

namespace {

struct ArgumentCase {
  const char* Text;
  const char* Expected;
};

// The argument text as typed behind the program name, and the first
// argument it yields.
const ArgumentCase ArgumentCases[] = {
    {"", ""},
    {" /?", "/?"},
    {"/?", "/?"},
    {"\"/?\"", "/?"},
    {"\"/?", "/?"},
    {"/?\"", "/?"},
    {"\"/? x\"", "/? x"},
    {"/?\t", "/?\t"},
    {"/? /q", "/?"},
    {"/q /?", "/q"},
    {"/?x", "/?x"},
    {"  /?", ""},          // only the first blank is passed over
    {"a\"b c\"d e", "a\"b c\"d"},
    {"\"\"", ""},
    {"\"", ""},
    {"x\"\"y", "x\"\"y"},
};

TEST(FirstArgument, TakesTheFirstArgumentOfTheText) {
  for (const ArgumentCase& test : ArgumentCases) {
    // View points into the temporary the call returns, so the std::string copy has to be made
    // within the same expression.
    EXPECT_EQ(std::string(View(FirstArgumentOf(test.Text))), test.Expected)
        << "argument text [" << test.Text << "]";
  }
}

TEST(FirstArgument, IsCutAt255Characters) {
  const std::string longArgument(300, 'a');
  // Length is a single byte: without the cut, 300 would wrap to 44.
  EXPECT_EQ(FirstArgumentOf(longArgument).Length, 255);
  EXPECT_EQ(std::string(View(FirstArgumentOf(longArgument))), std::string(255, 'a'));
}

struct ArgvCase {
  std::vector<const char*> Argv;
  const char* Text;
  const char* First;
};

TEST(FirstArgument, RebuildsTheTypedTextFromArgv) {
  // An argument with a blank comes back in quotes, and an empty one as a bare pair of quotes, so
  // it still counts as the first and yields an empty text, not the /? behind it.
  const ArgvCase cases[] = {
      {{"tolvanix"}, "", ""},
      {{"tolvanix", "/?"}, "/?", "/?"},
      {{"tolvanix", "/? x"}, "\"/? x\"", "/? x"},
      {{"tolvanix", "/q", "/?"}, "/q /?", "/q"},
      {{"tolvanix", "", "/?"}, "\"\" /?", ""},
      {{"tolvanix", "/?\t"}, "/?\t", "/?\t"},
  };
  for (const ArgvCase& test : cases) {
    host::SetProcessArguments(static_cast<int>(test.Argv.size()), test.Argv.data());
    EXPECT_EQ(host::ProcessArgumentText(), test.Text);
    EXPECT_EQ(std::string(View(FirstArgument())), test.First);
    EXPECT_EQ(std::string(View(FirstArgument())), test.First) << "same result every call";
  }
  host::SetProcessArguments(0, nullptr);
}

}  // namespace
