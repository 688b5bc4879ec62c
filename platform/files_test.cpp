#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "host/test_sandbox.h"

namespace {

using harness::Exists;
using harness::ReadFile;
using harness::Snapshot;
using harness::WriteFile;
using testing_files::Sandbox;

std::string Text(const ShortString& text) { return std::string(View(text)); }

// Every line of a file, read the way the run reads its lists: until AtEnd.
std::vector<std::string> ReadLines(const char* name) {
  FileVar file;
  BindFile(file, MakeShort(name));
  OpenExisting(file);
  EXPECT_EQ(FileResult, 0u) << name;
  std::vector<std::string> lines;
  while (!AtEnd(file) && lines.size() < 100000) {
    ShortString line = MakeShort("untouched");
    ReadLine(file, line);
    EXPECT_EQ(FileResult, 0u);
    lines.push_back(Text(line));
  }
  CloseFile(file);
  EXPECT_EQ(FileResult, 0u);
  return lines;
}

struct LineCase {
  const char* What;
  std::string Content;
  std::vector<std::string> Lines;
};

TEST(ReadLine, LineEndsCtrlZAndLongLines) {
  const std::string a255(255, 'a');
  // A CR LF split over two buffers, behind a line longer than 255 bytes.
  const std::string boundary = std::string(32759, 'x') + "\r\nnext\r\n";
  const LineCase cases[] = {
      {"CR LF", "A\r\nB\r\n", {"A", "B"}},
      {"lone LF and lone CR", "P\nQ\rR\r\n", {"P", "Q", "R"}},
      {"CR after LF begins a line", "P\n\rQ", {"P", "", "Q"}},
      {"second CR begins a line", "A\r\r\nB", {"A", "", "B"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"300-byte line", std::string(300, 'a') + "\r\nX\r\n", {a255, "X"}},
      {"exactly 255", a255 + "\nY", {a255, "Y"}},
      {"last line without end", "one\r\nlast", {"one", "last"}},
      {"only a line without end", "last", {"last"}},
      {"empty file", "", {}},
      {"Ctrl-Z after a line end",
       "A\r\n\x1a"
       "B\r\n",
       {"A"}},
      {"Ctrl-Z alone", "\x1a", {"\x1a"}},
      {"Ctrl-Z inside a line",
       "A\x1a"
       "B\r\nC",
       {"A", "C"}},
      {"tab and NUL are text", std::string("t\tb\0n\r\n", 7), {std::string("t\tb\0n", 5)}},
      {"line end across buffers", boundary, {std::string(255, 'x'), "next"}},
      // A line whose bytes the end of the buffer splits, and the ends of
      // its collecting in the next buffer.
      {"name across buffers",
       std::string(32750, 'x') + "\r\nFOUND.12345\r\nB",
       {std::string(255, 'x'), "FOUND.12345", "B"}},
      {"Ctrl-Z first in the next buffer",
       std::string(32753, 'x') + "\r\nabcde\x1a"
                                 "B\r\nC",
       {std::string(255, 'x'), "abcde", "C"}},
      {"LF first in the next buffer",
       std::string(32753, 'x') + "\r\nabcde\nC",
       {std::string(255, 'x'), "abcde", "C"}},
      {"255th byte in the next buffer",
       std::string(32698, 'x') + "\r\n" + std::string(300, 'g') + "\r\nZ",
       {std::string(255, 'x'), std::string(255, 'g'), "Z"}},
      // Whichever of CR, LF and Ctrl-Z comes first ends the collecting.
      {"LF before CR", "ab\ncd\re", {"ab", "cd", "e"}},
      {"Ctrl-Z before CR",
       "ab\x1a"
       "cd\rE",
       {"ab", "E"}},
      {"Ctrl-Z before LF",
       "ab\x1a"
       "cd\nE",
       {"ab", "E"}},
  };
  for (const LineCase& test : cases) {
    Sandbox sandbox;
    WriteFile("list", test.Content, 0644);
    EXPECT_EQ(ReadLines("list"), test.Lines) << test.What;
  }
}

TEST(ReadLine, ManyShortLinesOverSeveralBuffers) {
  Sandbox sandbox;
  std::string content;
  std::vector<std::string> expected;
  for (int i = 0; i < 9000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "FOUND.%04d", i);
    expected.emplace_back(name);
    content += std::string(name) + "\r\n";
  }
  WriteFile("list", content, 0644);
  EXPECT_EQ(ReadLines("list"), expected);
}

TEST(ReadLine, EmptyFileAndTheFirstReadComesLate) {
  Sandbox sandbox;
  WriteFile("empty", "", 0644);
  FileVar file;
  BindFile(file, MakeShort("empty"));
  OpenExisting(file);
  ASSERT_EQ(FileResult, 0u);
  EXPECT_TRUE(AtEnd(file));
  ShortString line = MakeShort("untouched");
  ReadLine(file, line);
  EXPECT_EQ(FileResult, 0u);
  EXPECT_EQ(Text(line), "");
  CloseFile(file);

  // The content is read at the first ReadLine, not at the open.
  WriteFile("f", "old\r\n", 0644);
  BindFile(file, MakeShort("f"));
  OpenExisting(file);
  ASSERT_EQ(FileResult, 0u);
  FILE* other = std::fopen("f", "r+");
  ASSERT_NE(other, nullptr);
  std::fputs("new", other);
  std::fclose(other);
  ReadLine(file, line);
  EXPECT_EQ(Text(line), "new");
  EXPECT_TRUE(AtEnd(file));
  CloseFile(file);
}

// A file cut shorter by another process after the open: reading ends
// where its data ends now. AtEnd had answered by the length the open took,
// so a loop that reads until AtEnd never ended (each read gave an empty
// line and moved nothing). Cut inside the first buffer, at its end, and
// behind it.
TEST(ReadLine, AFileCutShorterAfterTheOpenEndsWhereItsDataEnds) {
  Sandbox sandbox;
  std::string content;
  for (int i = 0; i < 3000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "FOUND.%023d", i);  // 29 bytes, 31 a line
    content += std::string(name) + "\r\n";
  }
  struct CutCase {
    off_t CutTo;
    std::size_t Lines;  // lines read: those the buffers read already hold, then
                        // the rest of the data that stays, a torn last one included
  };
  // The first buffer (32,760 bytes: 1,056 lines and 24 bytes) is read at
  // the first line.
  const CutCase cases[] = {{0, 1057}, {32760, 1057}, {40021, 1291}, {65520, 2114}};
  for (const CutCase& test : cases) {
    SCOPED_TRACE("cut to " + std::to_string(test.CutTo));
    WriteFile("list", content, 0644);
    FileVar file;
    BindFile(file, MakeShort("list"));
    OpenExisting(file);
    ASSERT_EQ(FileResult, 0u);
    ShortString line;
    ReadLine(file, line);
    ASSERT_EQ(Text(line), "FOUND." + std::string(23, '0'));
    ASSERT_EQ(::truncate("list", test.CutTo), 0);
    std::size_t lines = 1;
    for (int round = 0; round < 10000 && !AtEnd(file); ++round) {
      ReadLine(file, line);
      EXPECT_EQ(FileResult, 0u);
      if (line.Length > 0) ++lines;
    }
    EXPECT_TRUE(AtEnd(file)) << "the loop ends at the data's end";
    EXPECT_EQ(lines, test.Lines);
    CloseFile(file);
  }
}

struct FlushCase {
  const char* Line;
  int Count;
  std::size_t OnDisk;  // before the close
};

TEST(WriteLine, BytesOnDiskBeforeAndAfterClose) {
  Sandbox sandbox;
  FileVar file;
  BindFile(file, MakeShort("list"));
  CreateEmpty(file);
  ASSERT_EQ(FileResult, 0u);
  EXPECT_TRUE(AtEnd(file));
  WriteLine(file, MakeShort("FOUND.000"));
  WriteLine(file, MakeShort(""));
  CloseFile(file);
  ASSERT_EQ(FileResult, 0u);
  EXPECT_EQ(ReadFile(sandbox.InWork("list")), "FOUND.000\r\n\r\n");

  // Lines wait in the buffer of 32,760 bytes until it is full, then it goes
  // out whole, in whole lines only; the rest at the close. CreateEmpty
  // empties the file each time.
  const FlushCase cases[] = {
      {"FOUND.000", 100, 0},
      {"FOUND.", 4095, 0},         // 8-byte lines fill the buffer exactly
      {"FOUND.", 4096, 32760},     // and the next one sends it out
      {"FOUND.000", 2978, 0},      // 11-byte lines leave 2 bytes of it free
      {"FOUND.000", 2979, 32758},  // never a line cut at its end
  };
  for (const FlushCase& test : cases) {
    CreateEmpty(file);
    ASSERT_EQ(FileResult, 0u);
    for (int i = 0; i < test.Count; ++i) WriteLine(file, MakeShort(test.Line));
    EXPECT_EQ(ReadFile(sandbox.InWork("list")).size(), test.OnDisk) << test.Line << " " << test.Count;
    CloseFile(file);
    EXPECT_EQ(ReadLines("list"), std::vector<std::string>(static_cast<std::size_t>(test.Count), test.Line))
        << test.Line << " " << test.Count;
  }
}

// A variable never bound records 206 at every operation, one bound and not
// open records 6 at every text operation; neither does anything else: no
// file appears, a line read keeps what it held.
TEST(FileVar, CodesOfUnboundAndNotOpenVariables) {
  Sandbox sandbox;
  ShortString line = MakeShort("kept");
  const struct {
    const char* What;
    void (*Operation)(FileVar&, ShortString&);
    bool Text;  // also refused on a variable that is not open
  } operations[] = {
      {"ReadLine", [](FileVar& f, ShortString& l) { ReadLine(f, l); }, true},
      {"WriteLine", [](FileVar& f, ShortString&) { WriteLine(f, MakeShort("x")); }, true},
      {"CloseFile", [](FileVar& f, ShortString&) { CloseFile(f); }, true},
      {"AtEnd", [](FileVar& f, ShortString&) { EXPECT_TRUE(AtEnd(f)); }, true},
      {"CreateEmpty", [](FileVar& f, ShortString&) { CreateEmpty(f); }, false},
      {"OpenExisting", [](FileVar& f, ShortString&) { OpenExisting(f); }, false},
      {"EraseFile", [](FileVar& f, ShortString&) { EraseFile(f); }, false},
      {"RenameFile", [](FileVar& f, ShortString&) { RenameFile(f, MakeShort("x")); }, false},
  };
  FileVar missing;
  BindFile(missing, MakeShort("missing"));
  EXPECT_EQ(FileResult, 0u);
  OpenExisting(missing);
  EXPECT_EQ(FileResult, ERROR_FILE_NOT_FOUND);
  for (const auto& operation : operations) {
    FileVar unbound;
    operation.Operation(unbound, line);
    EXPECT_EQ(FileResult, 206u) << operation.What;
    if (operation.Text) {
      operation.Operation(missing, line);
      EXPECT_EQ(FileResult, 6u) << operation.What;
    }
    EXPECT_EQ(Text(line), "kept") << operation.What;
    EXPECT_TRUE(Snapshot(sandbox.Work()).empty()) << operation.What;
  }
  BindFile(missing, MakeShort("missing"));
  EXPECT_EQ(FileResult, 0u);

  const struct {
    const char* What;
    void (*Make)();
    const char* Name;
    APIRET Result;
  } refused[] = {
      {"missing directory", [] {}, "nodir\\f", ERROR_PATH_NOT_FOUND},
      {"directory", [] { ASSERT_EQ(mkdir("d", 0755), 0); }, "d", ERROR_ACCESS_DENIED},
      {"FIFO", [] { ASSERT_EQ(mkfifo("p", 0644), 0); }, "p", ERROR_ACCESS_DENIED},
      {"link",
       [] {
         WriteFile("t", "t\r\n", 0644);
         ASSERT_EQ(symlink("t", "l"), 0);
       },
       "l", ERROR_ACCESS_DENIED},
  };
  for (const auto& test : refused) {
    test.Make();
    FileVar file;
    BindFile(file, MakeShort(test.Name));
    OpenExisting(file);
    EXPECT_EQ(FileResult, test.Result) << test.What;
    EXPECT_EQ(file.State, FileState::Bound) << test.What;
    CreateEmpty(file);
    EXPECT_EQ(FileResult, test.Result) << test.What;
  }
  EXPECT_EQ(ReadFile(sandbox.InWork("t")), "t\r\n");
}

TEST(FileVar, BindingAnOpenVariableClosesItWithoutWriting) {
  Sandbox sandbox;
  FileVar file;
  BindFile(file, MakeShort("list"));
  CreateEmpty(file);
  WriteLine(file, MakeShort("x"));
  const HFILE handle = file.Handle;
  BindFile(file, MakeShort("other"));
  EXPECT_EQ(FileResult, 0u);
  EXPECT_EQ(file.State, FileState::Bound);
  EXPECT_EQ(Text(file.Name), "other");
  EXPECT_EQ(ReadFile(sandbox.InWork("list")), "");
  EXPECT_EQ(DosClose(handle), ERROR_INVALID_HANDLE);
}

TEST(RenameFile, InPlaceAndNeverOntoATakenName) {
  Sandbox sandbox;
  WriteFile("FOUND.000", "a", 0644);
  WriteFile("FOUND.001", "b", 0644);
  WriteFile("001", "taken", 0644);
  FileVar file;
  BindFile(file, MakeShort("Z:" + sandbox.InWork("FOUND.000")));
  RenameFile(file, MakeShort("000"));
  EXPECT_EQ(FileResult, 0u);
  EXPECT_EQ(Text(file.Name), "Z:" + sandbox.InWork("FOUND.000"));  // binding kept
  EXPECT_EQ(ReadFile(sandbox.InWork("000")), "a");
  RenameFile(file, MakeShort("000"));
  EXPECT_EQ(FileResult, ERROR_FILE_NOT_FOUND);

  BindFile(file, MakeShort("FOUND.001"));
  RenameFile(file, MakeShort("001"));
  EXPECT_EQ(FileResult, ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadFile(sandbox.InWork("FOUND.001")), "b");
  EXPECT_EQ(ReadFile(sandbox.InWork("001")), "taken");

  EraseFile(file);
  EXPECT_EQ(FileResult, 0u);
  EraseFile(file);
  EXPECT_EQ(FileResult, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(Exists(sandbox.InWork("FOUND.001")));
}

TEST(FileVar, ScratchListOnDriveC) {
  Sandbox sandbox;
  FileVar list;
  BindFile(list, MakeShort("C:\\$$prot$$.txt"));
  CreateEmpty(list);
  ASSERT_EQ(FileResult, 0u);
  WriteLine(list, MakeShort("FOUND.000"));
  CloseFile(list);
  ASSERT_EQ(FileResult, 0u);
  EXPECT_EQ(ReadFile(sandbox.DriveC() + "/$$prot$$.txt"), "FOUND.000\r\n");
  OpenExisting(list);
  ShortString line;
  ReadLine(list, line);
  EXPECT_EQ(Text(line), "FOUND.000");
  EXPECT_TRUE(AtEnd(list));
  CloseFile(list);
  EraseFile(list);
  EXPECT_EQ(FileResult, 0u);
  EXPECT_TRUE(Snapshot(sandbox.DriveC()).empty());
}

// A file size limit stands in for a full disk: a write that crosses it is
// cut short, the next one refused.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  void (*previous_)(int) = nullptr;
};

std::string NumberedLine(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%05d", i);
  return text + std::string(94, '.');  // 99 bytes, 101 with CR LF
}

TEST(WriteLine, AFailedWriteLeavesNoTornLine) {
  Sandbox sandbox;
  FileVar file;
  BindFile(file, MakeShort("list"));
  CreateEmpty(file);
  ASSERT_EQ(FileResult, 0u);
  std::vector<std::string> stored;
  std::vector<APIRET> results;
  {
    // 324 lines fill a buffer; the second buffer would end past the limit.
    FileSizeLimit limit(40000);
    for (int i = 1; i <= 700; ++i) {
      WriteLine(file, MakeShort(NumberedLine(i)));
      results.push_back(FileResult);
    }
    CloseFile(file);
    results.push_back(FileResult);
  }
  for (int i = 1; i <= 324; ++i) stored.push_back(NumberedLine(i));
  for (int i = 650; i <= 700; ++i) stored.push_back(NumberedLine(i));
  EXPECT_EQ(results[648], ERROR_DISK_FULL);  // the 649th line is not stored
  EXPECT_EQ(results[647], 0u);
  EXPECT_EQ(results[649], 0u);
  EXPECT_EQ(results.back(), 0u);
  const std::string content = ReadFile(sandbox.InWork("list"));
  EXPECT_EQ(content.size() % 101, 0u);
  EXPECT_EQ(ReadLines("list"), stored);

  // A failing close: the variable stays open, the file holds whole lines,
  // and the next close ends it.
  CreateEmpty(file);
  {
    FileSizeLimit limit(150);
    WriteLine(file, MakeShort(NumberedLine(1)));
    WriteLine(file, MakeShort(NumberedLine(2)));
    CloseFile(file);
    EXPECT_EQ(FileResult, ERROR_DISK_FULL);
    EXPECT_EQ(file.State, FileState::Open);
    CloseFile(file);
    EXPECT_EQ(FileResult, 0u);
    EXPECT_EQ(file.State, FileState::Bound);
  }
  EXPECT_EQ(ReadFile(sandbox.InWork("list")), "");
}

}  // namespace
