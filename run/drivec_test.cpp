/*
 * Checks the refusal line for directories that fit, are one character too long, are far too long
 * or are missing, and for an overlong reason. The expected lines repeat the wording of
 * DriveCRefusal, so both must change together. Shortened lines are taken apart at their marks and
 * both ends compared with the directory.
 */
#include <gtest/gtest.h>

#include <string>

#include "run/drivec.h"

namespace {

const std::string Start = " TOLVANIX cannot use drive C: (";

// The line stays within 255 characters; a directory too long for it keeps
// its start and its end, marked as shortened, never a cut that reads as a
// path of its own.
TEST(DriveCRefusal, NamesTheDirectoryAndTheReasonInOneShortLine) {
  const std::string reason = "others may write to it";
  // The room the directory has in full.
  const std::size_t room = 255 - Start.size() - 3 - reason.size() - 1;
  struct Case {
    std::string Directory;
    bool Shortened;
  };
  // The room is 255 - 31 - 3 - 22 - 1 = 198, so 3 + 195 characters just fit and one more forces
  // the cut.
  const std::string fits = "/h/" + std::string(room - 3, 'd');
  const Case cases[] = {
      {"/root/.local/state/tolvanix/C", false},
      {fits, false},
      {fits + "e", true},
      {"/" + std::string(2000, 'a') + "/" + std::string(2000, 'z') + "/tolvanix/C", true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Directory.size());
    const std::string line(View(DriveCRefusal(test.Directory, reason)));
    EXPECT_LE(line.size(), 255u);
    if (!test.Shortened) {
      EXPECT_EQ(line, Start + test.Directory + "): " + reason + ".");
      continue;
    }
    EXPECT_EQ(line.size(), 255u) << "the room used";
    const std::string tail = ", shortened): " + reason + ".";
    // Sizes are unsigned: on a shorter line the subtractions below would wrap, so the test stops
    // here.
    ASSERT_GT(line.size(), Start.size() + tail.size());
    ASSERT_EQ(line.substr(line.size() - tail.size()), tail);
    const std::string shown = line.substr(Start.size(), line.size() - Start.size() - tail.size());
    const std::size_t mark = shown.find(" ... ");
    ASSERT_NE(mark, std::string::npos) << shown;
    const std::string head = shown.substr(0, mark);
    const std::string end = shown.substr(mark + 5);
    // The two marks take 16 of the 198; of the 182 left, a third, 60, goes to the start and 122 to
    // the end.
    EXPECT_GE(head.size(), 40u);
    EXPECT_GT(end.size(), head.size());
    EXPECT_EQ(test.Directory.substr(0, head.size()), head);
    EXPECT_EQ(test.Directory.substr(test.Directory.size() - end.size()), end);
  }
}

TEST(DriveCRefusal, WithoutADirectoryOrWithALongReason) {
  EXPECT_EQ(std::string(View(DriveCRefusal("", "HOME is not an absolute path"))),
            Start + "no directory known): HOME is not an absolute path.");
  // The reason is cut to 120 before the room is worked out, which leaves the directory 100
  // characters.
  const std::string line(View(DriveCRefusal("/x/tolvanix/C", std::string(300, 'r'))));
  EXPECT_EQ(line, Start + "/x/tolvanix/C): " + std::string(120, 'r') + ".");
}

}  // namespace
