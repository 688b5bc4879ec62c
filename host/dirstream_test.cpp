// The directory read of searches and of the mend: the entries readdir
// gives, in its order, over many refills of the buffer; its end and its
// failures.
#include "host/dirstream.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

// The names readdir gives for `path`, in its order.
std::vector<std::string> ByReaddir(const std::string& path) {
  std::vector<std::string> names;
  DIR* stream = opendir(path.c_str());
  EXPECT_NE(stream, nullptr) << path;
  if (stream == nullptr) return names;
  while (const struct dirent* entry = readdir(stream)) names.emplace_back(entry->d_name);
  closedir(stream);
  return names;
}

// The names a DirStream gives for `path`, and the error it ended with.
std::vector<std::string> ByStream(const std::string& path, int& error) {
  std::vector<std::string> names;
  host::DirStream stream;
  stream.Open(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(stream.IsOpen()) << path;
  error = -1;
  while (const struct dirent64* entry = stream.Next(error)) names.emplace_back(entry->d_name);
  // The end stays the end.
  int again = -1;
  EXPECT_EQ(stream.Next(again), nullptr) << path;
  EXPECT_EQ(again, error) << path;
  return names;
}

struct ListingCase {
  const char* What;
  int Files;
  std::size_t NameLength;
};

TEST(DirStream, TheEntriesReaddirGivesInItsOrder) {
  const ListingCase cases[] = {
      {"empty", 0, 0},
      {"one", 1, 9},
      {"a buffer's worth many times over", 3000, 240},
      {"many short names", 5000, 12},
  };
  for (const ListingCase& test : cases) {
    harness::TempDir dir;
    for (int i = 0; i < test.Files; ++i) {
      std::string name = "FOUND." + std::to_string(i);
      name.resize(std::max(name.size(), test.NameLength), 'x');
      harness::WriteFile(dir / name, "");
    }
    int error = -1;
    const std::vector<std::string> names = ByStream(dir.Path(), error);
    EXPECT_EQ(error, 0) << test.What;
    EXPECT_EQ(names.size(), static_cast<std::size_t>(test.Files) + 2) << test.What;
    EXPECT_EQ(names, ByReaddir(dir.Path())) << test.What;
  }
}

TEST(DirStream, EndsAtARemovedDirectoryAndFailsOnAFile) {
  harness::TempDir dir;
  const std::string gone = dir / "gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  host::DirStream stream;
  stream.Open(open(gone.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  int error = -1;
  while (stream.Next(error) != nullptr) {
  }
  EXPECT_EQ(error, 0) << "a removed directory ends";
  stream.Close();
  EXPECT_FALSE(stream.IsOpen());

  harness::WriteFile(dir / "file", "x");
  stream.Open(open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(stream.Next(error), nullptr);
  EXPECT_EQ(error, ENOTDIR);
}

}  // namespace
