// ReadLine and AtEnd over a file of arbitrary bytes. The first two bytes of
// the input choose a length of filler lines put in front of the rest, so
// that any byte pattern can also straddle the end of the 32760-byte
// transfer buffer; the file holds the filler, then the rest of the input.
//
// The file is read with OpenExisting and ReadLine until AtEnd answers true
// (and on to the file's end past a Ctrl-Z), each line and each answer
// compared with a reference reader; then the lines read are written to a
// second file with WriteLine and read back unchanged.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "tests/fuzz/targets.h"

namespace {

constexpr char CR = 0x0D;
constexpr char LF = 0x0A;
constexpr char CtrlZ = 0x1A;

// A private directory for the two files, removed at exit.
std::string& Folder() {
  static std::string folder;
  if (folder.empty()) {
    folder = FuzzTempDir("lines");
    atexit([] {
      unlink((Folder() + "/in").c_str());
      unlink((Folder() + "/out").c_str());
      rmdir(Folder().c_str());
    });
  }
  return folder;
}

void Store(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) std::abort();
    done += static_cast<std::size_t>(wrote);
  }
  close(fd);
}

std::string Load(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char chunk[65536];
  ssize_t got = 0;
  while ((got = read(fd, chunk, sizeof chunk)) > 0)
    bytes.append(chunk, static_cast<std::size_t>(got));
  close(fd);
  return bytes;
}

// The line rules read plainly, over the bytes in memory.
struct Reader {
  std::string_view Bytes;
  std::size_t Pos = 0;
  bool EndMark = false;

  bool More() const { return Pos < Bytes.size(); }
  char Here() const { return Bytes[Pos]; }

  std::string ReadLine() {
    EndMark = false;
    std::string line;
    if (!More()) return line;
    while (More() && Here() != CR && Here() != LF) {
      const char c = Bytes[Pos++];
      if (c == CtrlZ) {
        if (line.empty()) line = std::string(1, CtrlZ);
        break;
      }
      line += c;
      if (line.size() == 255) break;
    }
    while (More() && Here() != CR && Here() != LF && Here() != CtrlZ) ++Pos;
    if (More() && Here() == CR) {
      ++Pos;
      if (More() && Here() == LF) ++Pos;
    } else if (More() && Here() == LF) {
      ++Pos;
    }
    if (More() && Here() == CtrlZ) EndMark = true;
    return line;
  }

  bool AtEnd() const { return EndMark || !More(); }
};

ULONG PositionOf(const FileVar& file) { return file.BufferStart + file.BufferPos; }

}  // namespace

int FuzzReadLine(const std::uint8_t* data, std::size_t size) {
  std::string bytes;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  if (size >= 2) {
    // Below 0xF000 a short filler; from 0xF000 on (one input in sixteen,
    // the slow ones) a filler that ends within 256 bytes of the transfer
    // buffer's end, on either side of it.
    const std::size_t value = data[0] | (static_cast<std::size_t>(data[1]) << 8);
    const std::size_t filler = value < 0xF000 ? value % 256 : FileBufferSize - 256 + value % 512;
    const std::string line = "FOUND." + std::string(200, 'a') + "\r\n";
    while (bytes.size() < filler) bytes += line;
    bytes.resize(filler);
    rest.remove_prefix(2);
  }
  bytes += rest;
  // A leading `/` names the host's root, as `\` does.
  const std::string in = Folder() + "/in";
  const std::string out = Folder() + "/out";
  Store(in, bytes);

  FileVar file;
  BindFile(file, MakeShort(in));
  OpenExisting(file);
  FUZZ_CHECK(FileResult == NO_ERROR && file.State == FileState::Open, "the file opens");

  Reader reference{bytes};
  std::vector<std::string> lines;
  std::size_t rounds = 0;
  auto atEnd = [&] {
    const bool answer = AtEnd(file);
    FUZZ_CHECK(answer == reference.AtEnd(), "AtEnd answers as the rules say");
    FUZZ_CHECK(FileResult == NO_ERROR, "AtEnd records 0");
    return answer;
  };
  auto readOne = [&] {
    FUZZ_CHECK(++rounds <= bytes.size() + 1, "every line read makes progress");
    const std::size_t before = reference.Pos;
    ShortString line = MakeShort("unchanged");
    ReadLine(file, line);
    const std::string expected = reference.ReadLine();
    FUZZ_CHECK(FileResult == NO_ERROR, "ReadLine records 0");
    FUZZ_CHECK(line.Length <= 255, "a line holds at most 255 characters");
    FUZZ_CHECK(View(line) == expected, "the line the rules give");
    FUZZ_CHECK(View(line).find_first_of("\r\n") == std::string_view::npos, "no CR or LF in a line");
    FUZZ_CHECK(View(line).find(CtrlZ) == std::string_view::npos || SameText(line, "\x1A"),
               "a Ctrl-Z only as a line of its own");
    FUZZ_CHECK(reference.Pos > before || before == bytes.size(), "progress at every line");
    FUZZ_CHECK(PositionOf(file) == reference.Pos, "read up to where the rules say");
    lines.emplace_back(View(line));
  };
  atEnd();
  // As the run reads its lists: a line, then on until AtEnd answers true;
  // then on to the file's end, past any Ctrl-Z.
  do {
    readOne();
  } while (!atEnd());
  while (reference.More()) {
    readOne();
    atEnd();
  }
  FUZZ_CHECK(AtEnd(file), "the end is reached");
  CloseFile(file);
  FUZZ_CHECK(FileResult == NO_ERROR && file.State == FileState::Bound, "the file closes");

  // Written back and read again, every line stays as it was.
  FileVar copy;
  BindFile(copy, MakeShort(out));
  CreateEmpty(copy);
  FUZZ_CHECK(FileResult == NO_ERROR, "the copy is created");
  std::string written;
  for (const std::string& line : lines) {
    WriteLine(copy, MakeShort(line));
    FUZZ_CHECK(FileResult == NO_ERROR, "WriteLine records 0");
    written += line + "\r\n";
  }
  CloseFile(copy);
  FUZZ_CHECK(FileResult == NO_ERROR, "the copy closes");
  FUZZ_CHECK(Load(out) == written, "each text and CR LF, nothing else");
  BindFile(copy, MakeShort(out));
  OpenExisting(copy);
  for (const std::string& line : lines) {
    ShortString back;
    ReadLine(copy, back);
    FUZZ_CHECK(View(back) == line, "a written line reads back unchanged");
  }
  Reader copyReference{written};
  for (std::size_t i = 0; i < lines.size(); ++i) copyReference.ReadLine();
  FUZZ_CHECK(AtEnd(copy) == copyReference.AtEnd() && !copyReference.More(), "the copy ends there");
  CloseFile(copy);
  return 0;
}
