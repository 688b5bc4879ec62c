// The OS/2 file, search and status calls of the host layer on real
// temporary directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "host/console_device.h"
#include "host/os2.h"
#include "host/test_sandbox.h"

namespace {

using harness::Exists;
using harness::Mode;
using harness::ReadFile;
using harness::Snapshot;
using harness::WriteFile;
using testing_files::Sandbox;

// Runs the Dos* calls on real files in a temporary working directory and checks the return code
// together with what is left on disk. Most tests walk a table: the Sandbox comes first, because
// the names are relative to its directory, then the row's preparation, then the call, then the
// comparison. Failing rows matter as much as the others, since a refused call must leave the files
// as they were. The two console tests put pipes on descriptors 0 and 1 and swap the console
// device, which the whole process shares, so they restore both before they compare their results.
constexpr ULONG ReadWrite = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE;

// Passes an initial size of 0 and no extended attributes, so a file created or replaced through it
// starts empty. The attribute matters for files that get created; the default asks for none.
APIRET Open(const std::string& name, ULONG flags, HFILE& handle, ULONG& action,
            ULONG mode = ReadWrite, ULONG attribute = FILE_NORMAL) {
  return DosOpen(name.c_str(), &handle, &action, 0, attribute, flags, mode, nullptr);
}

// One open and what it must leave. Action is compared when Result is NO_ERROR; the refused rows
// carry 0 there. Prepare is a plain function pointer, so its lambdas cannot capture and work on
// names relative to the current directory.
struct OpenCase {
  const char* What;
  void (*Prepare)();
  const char* Name;
  ULONG Flags;
  ULONG Mode;
  APIRET Result;
  ULONG Action;
  const char* ContentAfter;  // of "f", nullptr when it must not exist
};

TEST(DosOpen, ActionsAndCodes) {
  const auto withFile = [] { WriteFile("f", "old", 0644); };
  const auto nothing = [] {};
  // Read-only files are only read, by root too, whom the mode does not stop.
  const auto readOnlyFile = [] { WriteFile("f", "old", 0444); };
  // The low digit of Flags says what happens to an existing file (0 fail, 1 open, 2 replace), the
  // next digit what happens to a missing one (0 fail, 1 create): 0x12 replaces or creates, 0x10
  // creates only, and 0x00 can never succeed and is a bad parameter. The low digit of Mode is the
  // access: 0 read, 1 write, 2 both; the 3 in 0x43 is no access at all.
  const OpenCase cases[] = {
      {"read-only file, read", readOnlyFile, "f", 0x01, 0x20, NO_ERROR, FILE_EXISTED, "old"},
      {"read-only file, open or create to read", readOnlyFile, "f", 0x11, 0x20, NO_ERROR,
       FILE_EXISTED, "old"},
      {"read-only file, write", readOnlyFile, "f", 0x01, ReadWrite, ERROR_ACCESS_DENIED, 0, "old"},
      {"read-only file, write only", readOnlyFile, "f", 0x01, 0x21, ERROR_ACCESS_DENIED, 0, "old"},
      {"read-only file, replace", readOnlyFile, "f", 0x12, ReadWrite, ERROR_ACCESS_DENIED, 0,
       "old"},
      {"read-only file, replace to read", readOnlyFile, "f", 0x12, 0x20, ERROR_ACCESS_DENIED, 0,
       "old"},
      {"open existing", withFile, "f", 0x01, ReadWrite, NO_ERROR, FILE_EXISTED, "old"},
      {"open missing", nothing, "f", 0x01, ReadWrite, ERROR_FILE_NOT_FOUND, 0, nullptr},
      {"open in missing directory", nothing, "nodir\\f", 0x01, ReadWrite, ERROR_PATH_NOT_FOUND, 0,
       nullptr},
      {"create missing", nothing, "f", 0x12, ReadWrite, NO_ERROR, FILE_CREATED, ""},
      {"replace existing", withFile, "f", 0x12, ReadWrite, NO_ERROR, FILE_TRUNCATED, ""},
      {"open or create, existing", withFile, "f", 0x11, ReadWrite, NO_ERROR, FILE_EXISTED, "old"},
      {"create only, existing", withFile, "f", 0x10, ReadWrite, ERROR_FILE_EXISTS, 0, "old"},
      {"read-only access", withFile, "f", 0x01, 0x20, NO_ERROR, FILE_EXISTED, "old"},
      {"unknown access", withFile, "f", 0x01, 0x43, ERROR_INVALID_ACCESS, 0, "old"},
      {"fail both ways", withFile, "f", 0x00, ReadWrite, ERROR_INVALID_PARAMETER, 0, "old"},
      {"directory", [] { ASSERT_EQ(mkdir("d", 0755), 0); }, "d", 0x01, 0x20, ERROR_ACCESS_DENIED, 0,
       nullptr},
      {"FIFO, read", [] { ASSERT_EQ(mkfifo("p", 0644), 0); }, "p", 0x01, 0x20, ERROR_ACCESS_DENIED,
       0, nullptr},
      {"FIFO, replace", [] { ASSERT_EQ(mkfifo("p", 0644), 0); }, "p", 0x12, ReadWrite,
       ERROR_ACCESS_DENIED, 0, nullptr},
      {"link to a file",
       [] {
         // The target exists and is readable, so the refusal is due to the link itself, not to
         // what it points at.
         WriteFile("target", "t", 0644);
         ASSERT_EQ(symlink("target", "f"), 0);
       },
       "f", 0x01, 0x20, ERROR_ACCESS_DENIED, 0, nullptr},
      {"dangling link, replace", [] { ASSERT_EQ(symlink("gone", "f"), 0); }, "f", 0x12, ReadWrite,
       ERROR_ACCESS_DENIED, 0, nullptr},
      {"missing drive", nothing, "Q:\\f", 0x12, ReadWrite, ERROR_INVALID_DRIVE, 0, nullptr},
  };
  for (const OpenCase& test : cases) {
    // A new directory for each row, made before Prepare: the names there are relative, and a file
    // left by one row would change the next one's outcome.
    Sandbox sandbox;
    test.Prepare();
    HFILE handle = 0;
    ULONG action = 0;
    // A FIFO without a writer would block an open that waits for one.
    const testing_files::FifoWatchdog watchdog(sandbox.InWork(test.Name));
    // The clock can only judge an open that came back; one that waits without end does not reach
    // the check below.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Open(test.Name, test.Flags, handle, action, test.Mode), test.Result) << test.What;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << test.What;
    // A refused open gives no handle to close and no action to compare.
    if (test.Result == NO_ERROR) {
      EXPECT_EQ(action, test.Action) << test.What;
      EXPECT_GE(handle, 3u) << test.What;
      EXPECT_EQ(DosClose(handle), NO_ERROR) << test.What;
    }
    if (test.ContentAfter != nullptr) {
      EXPECT_EQ(ReadFile(sandbox.InWork("f")), test.ContentAfter) << test.What;
    } else if (std::strcmp(test.What, "link to a file") != 0) {
      // `f` may still be there as a link, as in the dangling link row, so existence alone does not
      // fail the row; the snapshot's text for it must also begin with "f:". With position 0, rfind
      // matches at the very start or not at all.
      EXPECT_FALSE(Exists(sandbox.InWork("f")) && Snapshot(sandbox.Work())["f"].rfind("f:", 0) == 0)
          << test.What;
    }
    // Following the dangling link with create or replace would make its target, so `gone` must
    // stay missing.
    EXPECT_FALSE(Exists(sandbox.InWork("gone"))) << test.What;
  }
}

// The umask is set to 022 so that the result does not depend on the caller's: a file asked for
// with 0666 would come out as 0644, and only a narrower request gives the expected 0600. The umask
// belongs to the process and is put back afterwards.
TEST(DosOpen, NewFilesArePrivateAndHandlesAvoidTheStandardOnes) {
  Sandbox sandbox;
  const mode_t oldMask = umask(022);
  HFILE handle = 0;
  ULONG action = 0;
  ASSERT_EQ(Open("new", 0x12, handle, action), NO_ERROR);
  EXPECT_EQ(DosClose(handle), NO_ERROR);
  EXPECT_EQ(Mode(sandbox.InWork("new")), 0600u);
  // The attribute shapes the mode of the new file, not the access of the handle that created it:
  // 0600 without the owner's write bit is 0400, yet the open asked for read and write and the
  // handle keeps both.
  ASSERT_EQ(Open("ro", 0x12, handle, action, ReadWrite, FILE_READONLY | FILE_ARCHIVED), NO_ERROR);
  ULONG written = 0;
  EXPECT_EQ(DosWrite(handle, "x", 1, &written), NO_ERROR);  // this handle may write
  EXPECT_EQ(DosClose(handle), NO_ERROR);
  EXPECT_EQ(Mode(sandbox.InWork("ro")), 0400u);
  umask(oldMask);

  // With standard input closed the lowest free descriptor is 0.
  const int savedInput = dup(0);
  ASSERT_GE(savedInput, 0);
  close(0);
  // The code is kept and checked after standard input is back, because a failing ASSERT leaves the
  // test at once and would leave descriptor 0 closed for the tests that follow.
  const APIRET rc = Open("new", 0x01, handle, action);
  dup2(savedInput, 0);
  close(savedInput);
  ASSERT_EQ(rc, NO_ERROR);
  EXPECT_GE(handle, 3u);
  EXPECT_EQ(DosClose(handle), NO_ERROR);
  // Nothing was opened in between, so the number cannot have been given out again and the second
  // close must find it invalid.
  EXPECT_EQ(DosClose(handle), ERROR_INVALID_HANDLE);
}

// One handle carries the whole sequence, and each step relies on the file pointer and size the
// step before left: 11 bytes written, the pointer set to 6, five bytes read, the end met, the size
// cut to 5.
TEST(DosReadWrite, FileRoundTripAndStatusAfterWrites) {
  Sandbox sandbox;
  HFILE handle = 0;
  ULONG action = 0;
  ASSERT_EQ(Open("f", 0x12, handle, action), NO_ERROR);
  FILESTATUS3 status{};
  // Asking before the write gives a status remembered from the open the chance to go stale; the
  // same question after the write must then answer 11, not 0.
  ASSERT_EQ(DosQueryFileInfo(handle, FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.cbFile, 0u);
  EXPECT_EQ(status.attrFile, FILE_ARCHIVED);
  ULONG done = 0;
  ASSERT_EQ(DosWrite(handle, "hello world", 11, &done), NO_ERROR);
  EXPECT_EQ(done, 11u);
  // The open's status is not served once the file was written.
  ASSERT_EQ(DosQueryFileInfo(handle, FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.cbFile, 11u);
  ULONG position = 0;
  // Offset 6 in "hello world" leaves five bytes, fewer than the 16 asked for, so the read below
  // succeeds with a short count.
  ASSERT_EQ(DosSetFilePtr(handle, 6, FILE_BEGIN, &position), NO_ERROR);
  EXPECT_EQ(position, 6u);
  char text[16] = {};
  ASSERT_EQ(DosRead(handle, text, sizeof text, &done), NO_ERROR);
  EXPECT_EQ(std::string(text, done), "world");
  // Reading at the end is no error: it succeeds with a count of 0, which is how a caller learns
  // that the file is over.
  ASSERT_EQ(DosRead(handle, text, sizeof text, &done), NO_ERROR);
  EXPECT_EQ(done, 0u);
  // 20 back from the end of 11 bytes is offset -9, before the start. The next line uses 7, which
  // is none of the three ways to seek, and gets a different code.
  EXPECT_EQ(DosSetFilePtr(handle, -20, FILE_END, &position), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(DosSetFilePtr(handle, 0, 7, &position), ERROR_INVALID_FUNCTION);
  ASSERT_EQ(DosSetFileSize(handle, 5), NO_ERROR);
  ASSERT_EQ(DosQueryFileInfo(handle, FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.cbFile, 5u);
  EXPECT_EQ(DosQueryFileInfo(handle, 2, &status, sizeof status), ERROR_INVALID_LEVEL);
  // 23 bytes do not hold a FILESTATUS3; the call must refuse instead of filling part of it.
  EXPECT_EQ(DosQueryFileInfo(handle, FIL_STANDARD, &status, 23), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(DosClose(handle), NO_ERROR);
  EXPECT_EQ(ReadFile(sandbox.InWork("f")), "hello");
  EXPECT_EQ(DosWrite(handle, "x", 1, &done), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosRead(handle, text, 1, &done), ERROR_INVALID_HANDLE);
}

// A console device that records what passes the standard handles, in
// order; it takes standard output's bytes while `Takes` is set.
struct Recorder {
  // The device is a table of plain function pointers without a context argument, so what the
  // callbacks record has to be static.
  static inline std::string Events;
  static inline std::string Typeahead;
  static inline bool Takes = false;
  // True claims the bytes: the caller then reports them as written and leaves the handle alone.
  // False sends them on to the handle, and nothing is recorded here, so an untaken write shows up
  // only through OutputWritten.
  static bool TakeOutput(const void* bytes, std::size_t count) {
    if (Takes) Events += "[took " + std::string(static_cast<const char*>(bytes), count) + "]";
    return Takes;
  }
  static void OutputWritten(const void* bytes, std::size_t count) {
    Events += "[wrote " + std::string(static_cast<const char*>(bytes), count) + "]";
  }
  static void BeforeRead() { Events += "[before read]"; }
  // Hands out at most `room` bytes and forgets them, so none is delivered twice. With "k" waiting
  // and room for 8 the first call gives 1 and the next 0, and 0 is what sends the read on to the
  // handle.
  static std::size_t TakeTypeahead(void* into, std::size_t room) {
    const std::size_t taken = Typeahead.size() < room ? Typeahead.size() : room;
    std::memcpy(into, Typeahead.data(), taken);
    Typeahead.erase(0, taken);
    return taken;
  }
  static void InputRead(const void* bytes, std::size_t count) {
    Events += "[read " + std::string(static_cast<const char*>(bytes), count) + "]";
  }
  // No write or read should get here; if one did, "[end]" would break the comparison of Events.
  static void ProcessEnding() { Events += "[end]"; }
};

TEST(DosReadWrite, StandardHandlesTellTheConsoleDevice) {
  // The initialisers go by position. The last one is where a device keeps its failure; nullptr
  // stands for a device that reports none.
  static const ConsoleDevice device{Recorder::TakeOutput,    Recorder::OutputWritten,
                                    Recorder::BeforeRead,    Recorder::TakeTypeahead,
                                    Recorder::InputRead,     Recorder::ProcessEnding,
                                    nullptr};
  const ConsoleDevice* previous = host::CurrentConsoleDevice();
  host::SetConsoleDevice(&device);
  int output[2];
  int input[2];
  ASSERT_EQ(pipe(output), 0);
  ASSERT_EQ(pipe(input), 0);
  // The copies keep the real standard descriptors alive while the pipe ends take numbers 1 and 0.
  const int savedOutput = dup(1);
  const int savedInput = dup(0);
  dup2(output[1], 1);
  dup2(input[0], 0);
  // The bytes wait in the pipe before the first read, which would otherwise block on an empty pipe
  // whose write end is still open.
  ASSERT_EQ(write(input[1], "xyz", 3), 3);
  Recorder::Typeahead = "k";

  ULONG done = 0;
  // From here until the descriptors are back, results go into variables: a failing check prints to
  // standard output, which is now the pipe under test.
  const APIRET wrote = DosWrite(HF_STDOUT, "abc", 3, &done);
  // Taken into the screen: reported as written, nothing reaches the handle.
  Recorder::Takes = true;
  ULONG taken = 0;
  const APIRET took = DosWrite(HF_STDOUT, "def", 3, &taken);
  Recorder::Takes = false;
  char text[8] = {};
  ULONG first = 0;
  ULONG second = 0;
  // There is room for eight bytes, but this read ends with the single typeahead byte and is not
  // topped up from the handle. The second read stores behind it and gets "xyz".
  const APIRET read1 = DosRead(HF_STDIN, text, sizeof text, &first);
  const APIRET read2 = DosRead(HF_STDIN, text + first, sizeof text - first, &second);

  dup2(savedOutput, 1);
  dup2(savedInput, 0);
  // Closing both write ends and putting back descriptor 1 leaves the output pipe without a writer,
  // so the read further down returns what was written or reports the end, and cannot wait. Its
  // read end stays open for that.
  for (int fd : {savedOutput, savedInput, output[1], input[0], input[1]}) close(fd);
  host::SetConsoleDevice(previous);

  EXPECT_EQ(wrote, NO_ERROR);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(took, NO_ERROR);
  EXPECT_EQ(taken, 3u);
  char piped[8] = {};
  // Three bytes and not six: "def" was taken by the device. The array starts zeroed, so the text
  // is terminated behind them.
  EXPECT_EQ(read(output[0], piped, sizeof piped), 3);
  close(output[0]);
  EXPECT_EQ(std::string(piped), "abc");
  EXPECT_EQ(read1, NO_ERROR);
  EXPECT_EQ(read2, NO_ERROR);
  EXPECT_EQ(std::string(text, first), "k");  // the typeahead first
  EXPECT_EQ(std::string(text + first, second), "xyz");
  // Only what came from the handle itself is told as read; the screen is
  // brought up to date before every read.
  EXPECT_EQ(Recorder::Events, "[wrote abc][took def][before read][before read][read xyz]");
}

// A console device whose call ended in a failure (the console library
// catches its exceptions and keeps them in Failure): the standard handle
// raises it as this program's exception once the call has returned, goes
// no further with the bytes, and clears it.
struct FailingDevice {
  // Written by the callbacks, read and cleared by the host through the pointer in the device
  // table. `Fails` is what the next callback will leave here.
  static inline std::uint8_t Failure = ConsoleNoFailure;
  static inline std::uint8_t Fails = ConsoleNoFailure;
  static inline std::string Events;
  // False with a failure set must not be taken as leave to write the bytes: the failure has to be
  // looked at before the answer. Without a failure the same false lets them go to the handle.
  static bool TakeOutput(const void*, std::size_t) {
    Events += "[take]";
    Failure = Fails;
    return false;
  }
  static void OutputWritten(const void*, std::size_t) { Events += "[wrote]"; }
  static void BeforeRead() {
    Events += "[before read]";
    Failure = Fails;
  }
  // With no typeahead, a read that gets past BeforeRead has to go to the handle, so "[read]" tells
  // whether it got that far.
  static std::size_t TakeTypeahead(void*, std::size_t) { return 0; }
  static void InputRead(const void*, std::size_t) { Events += "[read]"; }
  static void ProcessEnding() {}
};

TEST(DosReadWrite, AFailureOfTheConsoleDeviceBecomesTheProgramsException) {
  static const ConsoleDevice device{FailingDevice::TakeOutput,    FailingDevice::OutputWritten,
                                    FailingDevice::BeforeRead,    FailingDevice::TakeTypeahead,
                                    FailingDevice::InputRead,     FailingDevice::ProcessEnding,
                                    &FailingDevice::Failure};
  struct FailureCase {
    const char* What;
    std::uint8_t Fails;
    const char* Raised;  // "bad_alloc", "other" or "none"
  };
  const FailureCase cases[] = {
      {"no failure", ConsoleNoFailure, "none"},
      {"out of memory", ConsoleOutOfMemory, "bad_alloc"},
      {"another exception", ConsoleOtherFailure, "other"},
  };
  // Turns the outcome of a call into a word that can be compared. The bad_alloc handler has to
  // stand before the general one, since handlers are tried in order.
  const auto raised = [](auto call) -> std::string {
    try {
      call();
    } catch (const std::bad_alloc&) {
      return "bad_alloc";
    } catch (...) {
      return "other";
    }
    return "none";
  };
  const ConsoleDevice* previous = host::CurrentConsoleDevice();
  int output[2];
  int input[2];
  ASSERT_EQ(pipe(output), 0);
  ASSERT_EQ(pipe(input), 0);
  const int savedOutput = dup(1);
  const int savedInput = dup(0);
  dup2(output[1], 1);
  dup2(input[0], 0);
  host::SetConsoleDevice(&device);
  // The rows are gathered as text and compared in one go once standard output is real again.
  std::string results;
  for (const FailureCase& test : cases) {
    FailingDevice::Fails = test.Fails;
    FailingDevice::Events.clear();
    ULONG done = 0;
    char text[4] = {};
    // One key per row, so the read in the row without a failure has something to return and does
    // not block.
    EXPECT_EQ(write(input[1], "k", 1), 1);
    const std::string onWrite = raised([&] { DosWrite(HF_STDOUT, "abc", 3, &done); });
    const std::string writeEvents = FailingDevice::Events;
    // Taken right after the call, because the read below sets Failure again. The expected 0 shows
    // that the host cleared it when it raised the exception.
    const std::uint8_t afterWrite = FailingDevice::Failure;
    FailingDevice::Events.clear();
    const std::string onRead = raised([&] { DosRead(HF_STDIN, text, sizeof text, &done); });
    const std::string readEvents = FailingDevice::Events;
    const std::uint8_t afterRead = FailingDevice::Failure;
    // A read that raised never reached the pipe, so its key is still there. Taking it out keeps
    // the rows apart; otherwise the next row would start with "kk".
    if (onRead != "none") {
      EXPECT_EQ(read(input[0], text, 1), 1) << "the key the read left";
    }
    results += std::string(test.What) + ": write " + onWrite + " " + writeEvents + " (" +
               std::to_string(afterWrite) + "), read " + onRead + " " + readEvents + " (" +
               std::to_string(afterRead) + ")\n";
  }
  host::SetConsoleDevice(previous);
  dup2(savedOutput, 1);
  dup2(savedInput, 0);
  for (int fd : {savedOutput, savedInput, output[1], input[0], input[1]}) close(fd);
  // Room for the nine bytes of all three writes, so a write that should have been stopped would
  // show instead of being cut off.
  char piped[16] = {};
  const ssize_t got = read(output[0], piped, sizeof piped);
  close(output[0]);
  EXPECT_EQ(results,
            "no failure: write none [take][wrote] (0), read none [before read][read] (0)\n"
            "out of memory: write bad_alloc [take] (0), read bad_alloc [before read] (0)\n"
            "another exception: write other [take] (0), read other [before read] (0)\n");
  // A failed read gives -1, which as a size would be enormous; it counts as an empty text instead.
  EXPECT_EQ(std::string(piped, got > 0 ? static_cast<std::size_t>(got) : 0), "abc")
      << "only the write without a failure reaches the handle";
}

// Prepare runs after FOUND.000 was written, so a row can also take that file away. An empty From
// stands for the file's full path, known only once the sandbox exists.
struct MoveCase {
  const char* What;
  void (*Prepare)();
  const char* From;
  const char* To;
  APIRET Result;
};

TEST(DosMove, RenamesAndNeverReplaces) {
  // A plain rename on the host would silently replace an existing file or link, so each kind of
  // occupant gets a row: file, empty directory, full directory, dangling link. C: exists but is
  // another drive, while Q: does not exist, hence the two different codes.
  const MoveCase cases[] = {
      {"rename in place", [] {}, "FOUND.000", "000", NO_ERROR},
      {"full path to bare name", [] {}, "", "000", NO_ERROR},  // From filled in below
      {"into a subdirectory", [] { ASSERT_EQ(mkdir("sub", 0755), 0); }, "FOUND.000", "sub\\000",
       NO_ERROR},
      {"onto a file", [] { WriteFile("000", "other", 0644); }, "FOUND.000", "000",
       ERROR_FILE_EXISTS},
      {"onto a directory", [] { ASSERT_EQ(mkdir("000", 0755), 0); }, "FOUND.000", "000",
       ERROR_FILE_EXISTS},
      {"onto a directory that holds a file",
       [] {
         ASSERT_EQ(mkdir("000", 0755), 0);
         WriteFile("000/inside", "i", 0644);
       },
       "FOUND.000", "000", ERROR_FILE_EXISTS},
      {"onto a dangling link", [] { ASSERT_EQ(symlink("nowhere", "000"), 0); }, "FOUND.000", "000",
       ERROR_FILE_EXISTS},
      {"missing file", [] { ASSERT_EQ(unlink("FOUND.000"), 0); }, "FOUND.000", "000",
       ERROR_FILE_NOT_FOUND},
      {"missing directory on the way", [] {}, "nodir\\FOUND.000", "000", ERROR_PATH_NOT_FOUND},
      {"new name's directory missing", [] {}, "FOUND.000", "nodir\\000", ERROR_PATH_NOT_FOUND},
      {"missing drive", [] {}, "FOUND.000", "Q:\\000", ERROR_INVALID_DRIVE},
      {"onto another drive", [] {}, "FOUND.000", "C:x", ERROR_NOT_SAME_DEVICE},
      {"onto another drive's root", [] {}, "FOUND.000", "C:\\000", ERROR_NOT_SAME_DEVICE},
  };
  for (const MoveCase& test : cases) {
    Sandbox sandbox;
    WriteFile("FOUND.000", "found", 0644);
    test.Prepare();
    // Taken after Prepare, so a refused move is measured against the prepared state, including
    // what stands in the way.
    const auto before = Snapshot(sandbox.Work());
    std::string from = test.From;
    if (from.empty()) from = "Z:" + sandbox.InWork("FOUND.000");
    EXPECT_EQ(DosMove(from.c_str(), test.To), test.Result) << test.What;
    if (test.Result == NO_ERROR) {
      std::string to = sandbox.InWork(test.To);
      // The host's separator is needed to find the file: `sub\000` is looked up as sub/000.
      for (char& c : to) c = c == '\\' ? '/' : c;
      EXPECT_EQ(ReadFile(to), "found") << test.What;
      EXPECT_FALSE(Exists(sandbox.InWork("FOUND.000"))) << test.What;
    } else {
      EXPECT_EQ(Snapshot(sandbox.Work()), before) << test.What;
      EXPECT_FALSE(Exists(sandbox.InWork("nowhere"))) << test.What;
      // A move refused for the other drive must not have left a copy there.
      EXPECT_TRUE(Snapshot(sandbox.DriveC()).empty()) << test.What;
    }
  }
}

// The new name is put together from NewDrive, the directory and NewName, or from a filler when
// Length is set. An empty Lands is not the same as nullptr: it means the working directory under
// the generated name.
struct FullPathMoveCase {
  const char* What;
  const char* Drive;     // in front of the current directory's path
  const char* NewDrive;  // the same for the new name
  const char* NewName;   // behind it and a `\`
  std::size_t Length;    // when not 0: the new name filled with n to this whole length
  APIRET Result;
  const char* Lands;  // under the sandbox's root; nullptr: nothing moves
};

// Both names spelt as the run spells them: the current directory as
// DosQueryCurrentDir reported it, a `\` and the name. A bare name there is
// taken straight under the directory's descriptor; everything else goes
// the general way, and each ends where it always did.
TEST(DosMove, FullPathsInsideTheReportedDirectory) {
  // Behind the directory `C:x` is an ordinary file name with a colon, while the same text on its
  // own names another drive. Doubled and trailing separators count for nothing. The limit is on
  // the whole new name, drive included: 255 bytes pass and 256 do not.
  const FullPathMoveCase cases[] = {
      {"bare name", "Z:", "Z:", "000", 0, NO_ERROR, "work/000"},
      {"small drive letter", "z:", "z:", "000", 0, NO_ERROR, "work/000"},
      {"no drive", "", "", "000", 0, NO_ERROR, "work/000"},
      {"a drive letter behind the directory", "Z:", "Z:", "C:x", 0, NO_ERROR, "work/C:x"},
      {"exactly 255 bytes", "Z:", "Z:", "", 255, NO_ERROR, ""},
      {"into a subdirectory", "Z:", "Z:", "sub\\000", 0, NO_ERROR, "work/sub/000"},
      {"into a subdirectory with /", "Z:", "Z:", "sub/000", 0, NO_ERROR, "work/sub/000"},
      {"a run of separators", "Z:", "Z:", "\\000", 0, NO_ERROR, "work/000"},
      {"a trailing separator", "Z:", "Z:", "000\\", 0, NO_ERROR, "work/000"},
      {"up to the parent", "Z:", "Z:", "..\\000", 0, NO_ERROR, "000"},
      {"subdirectory missing", "Z:", "Z:", "none\\000", 0, ERROR_PATH_NOT_FOUND, nullptr},
      {"onto the directory itself", "Z:", "Z:", "", 0, ERROR_FILE_EXISTS, nullptr},
      {"another drive", "Z:", "C:", "000", 0, ERROR_NOT_SAME_DEVICE, nullptr},
      {"a missing drive", "Z:", "D:", "000", 0, ERROR_INVALID_DRIVE, nullptr},
      {"over 255 bytes", "Z:", "Z:", "", 256, ERROR_FILENAME_EXCED_RANGE, nullptr},
  };
  for (const FullPathMoveCase& test : cases) {
    Sandbox sandbox;
    WriteFile("FOUND.000", "found", 0644);
    ASSERT_EQ(mkdir("sub", 0755), 0);
    // Noted as the run notes it.
    BYTE text[PATH_MAX] = {};
    ULONG length = sizeof text;
    ASSERT_EQ(DosQueryCurrentDir(0, text, &length), NO_ERROR);
    // The call reports the directory without drive and without a leading `\`, so both are added
    // here to get a full path.
    const std::string directory = std::string("\\") + reinterpret_cast<const char*>(text) + "\\";
    // Keeps the filler's length positive, as the subtraction below is unsigned: with "Z:" and 199
    // bytes of directory, 255 leaves 54 for the name.
    ASSERT_LT(directory.size(), 200u);
    const std::string from = test.Drive + directory + "FOUND.000";
    std::string name = test.NewName;
    if (test.Length > 0)
      name.assign(test.Length - std::strlen(test.NewDrive) - directory.size(), 'n');
    const std::string to = test.NewDrive + directory + name;
    // A move can end outside the working directory, as `..\000` does, so a refused one is checked
    // against the root as well.
    const auto root = Snapshot(sandbox.Root());
    const auto work = Snapshot(sandbox.Work());
    EXPECT_EQ(DosMove(from.c_str(), to.c_str()), test.Result) << test.What;
    if (test.Lands != nullptr) {
      const std::string lands = *test.Lands == '\0' ? "work/" + name : test.Lands;
      EXPECT_EQ(ReadFile(sandbox.Root() + "/" + lands), "found") << test.What;
      EXPECT_FALSE(Exists(sandbox.InWork("FOUND.000"))) << test.What;
    } else {
      EXPECT_EQ(Snapshot(sandbox.Root()), root) << test.What;
      EXPECT_EQ(Snapshot(sandbox.Work()), work) << test.What;
    }
  }
}

TEST(DosDelete, RemovesNamesNeverDirectoriesNorLinkTargets) {
  Sandbox sandbox;
  // The file has no write permission, yet it can be deleted: removing a name is a change to the
  // directory, not to the file.
  WriteFile("f", "x", 0444);
  WriteFile("target", "t", 0644);
  ASSERT_EQ(symlink("target", "link"), 0);
  ASSERT_EQ(mkdir("d", 0755), 0);
  EXPECT_EQ(DosDelete("f"), NO_ERROR);
  EXPECT_FALSE(Exists(sandbox.InWork("f")));
  EXPECT_EQ(DosDelete("f"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosDelete("nodir\\f"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosDelete("d"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists(sandbox.InWork("d")));
  EXPECT_EQ(DosDelete("link"), NO_ERROR);
  EXPECT_EQ(ReadFile(sandbox.InWork("target")), "t");
  // A full path with a drive and the host's own separators must reach the same file as the bare
  // name.
  EXPECT_EQ(DosDelete(("Z:" + sandbox.InWork("target")).c_str()), NO_ERROR);
  EXPECT_FALSE(Exists(sandbox.InWork("target")));
}

struct AttributeCase {
  const char* Name;
  void (*Make)(const char* name);
  ULONG Attributes;
};

TEST(DosQueryPathInfo, AttributeMapping) {
  // Read-only follows the owner's write bit alone: 0464 is read-only although the group may write,
  // and 0200 is not although nobody may read. A leading dot means hidden, and files get the
  // archive bit, which directories do not. The link to "/" reports neither directory nor archive,
  // so it was not followed.
  const AttributeCase cases[] = {
      {"plain", [](const char* n) { WriteFile(n, "data", 0644); }, FILE_ARCHIVED},
      {"readonly", [](const char* n) { WriteFile(n, "data", 0444); },
       FILE_READONLY | FILE_ARCHIVED},
      {"group-writable", [](const char* n) { WriteFile(n, "data", 0464); },
       FILE_READONLY | FILE_ARCHIVED},
      {"write-only", [](const char* n) { WriteFile(n, "data", 0200); }, FILE_ARCHIVED},
      {".hidden", [](const char* n) { WriteFile(n, "data", 0644); }, FILE_HIDDEN | FILE_ARCHIVED},
      {"dir", [](const char* n) { ASSERT_EQ(mkdir(n, 0755), 0); }, FILE_DIRECTORY},
      {"readonly-dir", [](const char* n) { ASSERT_EQ(mkdir(n, 0555), 0); },
       FILE_DIRECTORY | FILE_READONLY},
      {".hidden-dir", [](const char* n) { ASSERT_EQ(mkdir(n, 0700), 0); },
       FILE_DIRECTORY | FILE_HIDDEN},
      {"link", [](const char* n) { ASSERT_EQ(symlink("/", n), 0); }, FILE_NORMAL},
      {"fifo", [](const char* n) { ASSERT_EQ(mkfifo(n, 0644), 0); }, FILE_NORMAL},
  };
  // One sandbox serves every row, since the names differ; `plain` is needed again at the end.
  Sandbox sandbox;
  for (const AttributeCase& test : cases) {
    test.Make(test.Name);
    FILESTATUS3 status{};
    ASSERT_EQ(DosQueryPathInfo(test.Name, FIL_STANDARD, &status, sizeof status), NO_ERROR)
        << test.Name;
    EXPECT_EQ(status.attrFile, test.Attributes) << test.Name;
  }
  FILESTATUS3 status{};
  EXPECT_EQ(DosQueryPathInfo("missing", FIL_STANDARD, &status, sizeof status),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosQueryPathInfo("nodir\\missing", FIL_STANDARD, &status, sizeof status),
            ERROR_PATH_NOT_FOUND);
  // `plain` is a file used as a directory, which counts as a missing path, not as a missing file.
  EXPECT_EQ(DosQueryPathInfo("plain\\x", FIL_STANDARD, &status, sizeof status),
            ERROR_PATH_NOT_FOUND);
}

// Takes the calendar values as people write them; struct tm counts years from 1900 and months from
// 0. The result is in the zone of the process, so the expected DOS fields hold in whatever zone
// the tests run.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value leaves it to mktime to find out whether summer time applied on that date.
  local.tm_isdst = -1;
  return mktime(&local);
}

// Sets the access time as well, and acts on a link itself instead of its target. A failing ASSERT
// here ends this helper, not the test that called it.
void SetModified(const char* name, std::time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, name, times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(DosQueryPathInfo, SizesAndLocalTimes) {
  Sandbox sandbox;
  WriteFile("f", "12345", 0644);
  SetModified("f", LocalTime(2001, 2, 3, 4, 5, 7));
  FILESTATUS3 status{};
  ASSERT_EQ(DosQueryPathInfo("f", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.cbFile, 5u);
  // The date packs years since 1980, month and day: 2001 is 21, giving 10819. The time packs hour,
  // minute and seconds halved, so 7 seconds become 3 and an odd second is lost.
  EXPECT_EQ(status.fdateLastWrite.Value, (21 << 9) | (2 << 5) | 3);
  EXPECT_EQ(status.ftimeLastWrite.Value, (4 << 11) | (5 << 5) | 3);
  EXPECT_EQ(status.fdateCreation.Value, 0);  // the host keeps no creation time

  // Before 1980 the year field would be negative. The stamp becomes the earliest date there is,
  // and noon is dropped too, so the time reads midnight.
  SetModified("f", LocalTime(1975, 6, 1, 12, 0, 0));
  ASSERT_EQ(DosQueryPathInfo("f", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.fdateLastWrite.Value, (1 << 5) | 1);  // 1980-01-01
  EXPECT_EQ(status.ftimeLastWrite.Value, 0);

  // 2 GiB and more read as the largest positive size, never 0 or negative.
  for (const off_t size : {off_t{0x7FFFFFFE}, off_t{0x80000000}, off_t{0x100000005}}) {
    ASSERT_EQ(truncate("f", size), 0);
    ASSERT_EQ(DosQueryPathInfo("f", FIL_STANDARD, &status, sizeof status), NO_ERROR);
    // 0x7FFFFFFE still fits and is reported exactly. 0x80000000 would be negative as a signed
    // 32-bit number, and 0x100000005 cut to 32 bits would read as 5; both must read 0x7FFFFFFF.
    EXPECT_EQ(status.cbFile, size >= 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<ULONG>(size));
  }
  ASSERT_EQ(mkdir("d", 0755), 0);
  ASSERT_EQ(DosQueryPathInfo("d", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.cbFile, 0u);
}

struct SetCase {
  mode_t Before;
  ULONG Attributes;
  mode_t After;
};

TEST(DosSetPathInfo, OnlyTheReadOnlyBitActs) {
  // Setting read-only takes the write bit from everyone (0666 to 0444), while clearing it gives it
  // back to the owner alone (0444 to 0644). Execute and set-user-ID bits stay, as in 04755 to
  // 04555, and hidden or system change nothing.
  const SetCase cases[] = {
      {0644, FILE_READONLY | FILE_ARCHIVED, 0444},
      {0666, FILE_READONLY, 0444},
      {0444, FILE_ARCHIVED, 0644},
      {0444, FILE_NORMAL, 0644},
      {0400, FILE_NORMAL, 0600},
      {0464, FILE_ARCHIVED, 0664},  // what group and others had, they keep
      {0644, FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED, 0644},
      {0755, FILE_NORMAL, 0755},
      {04755, FILE_READONLY, 04555},
  };
  Sandbox sandbox;
  const std::time_t old = LocalTime(2001, 2, 3, 4, 5, 6);
  for (const SetCase& test : cases) {
    WriteFile("f", "data", test.Before);
    // chmod is not cut by the umask, as a mode given at creation is: under 022 a file asked for as
    // 0666 would start as 0644.
    ASSERT_EQ(chmod("f", test.Before), 0);
    // Set after the write, which would have moved the time on. The comparison with `old` below
    // then shows that the attribute change did not touch it.
    SetModified("f", old);
    FILESTATUS3 status{};
    ASSERT_EQ(DosQueryPathInfo("f", FIL_STANDARD, &status, sizeof status), NO_ERROR);
    status.attrFile = test.Attributes;
    status.fdateLastWrite.Value = 0x1234;  // never written
    EXPECT_EQ(DosSetPathInfo("f", FIL_STANDARD, &status, sizeof status, DSPI_WRTTHRU), NO_ERROR);
    EXPECT_EQ(Mode(sandbox.InWork("f")), test.After) << std::oct << test.Before;
    struct stat after {};
    ASSERT_EQ(lstat("f", &after), 0);
    EXPECT_EQ(after.st_mtime, old);
    // The next row needs a new file: this one may have just lost its write permission.
    ASSERT_EQ(unlink("f"), 0);
  }
}

TEST(DosSetPathInfo, NeverThroughALink) {
  Sandbox sandbox;
  WriteFile("target", "t", 0444);
  ASSERT_EQ(symlink("target", "link"), 0);
  FILESTATUS3 status{};
  ASSERT_EQ(DosQueryPathInfo("link", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  // Without the read-only bit in the link's word, the set below asks for a writable file. Carried
  // through the link, it would turn the target's 0444 into 0644.
  EXPECT_EQ(status.attrFile & FILE_READONLY, 0u);  // the link's own attribute word
  status.attrFile = FILE_ARCHIVED;
  EXPECT_EQ(DosSetPathInfo("link", FIL_STANDARD, &status, sizeof status, DSPI_WRTTHRU),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(Mode(sandbox.InWork("target")), 0444u);
  EXPECT_EQ(DosSetPathInfo("missing", FIL_STANDARD, &status, sizeof status, DSPI_WRTTHRU),
            ERROR_FILE_NOT_FOUND);
  // The last argument is a set of flags, and 0x01 is none the call accepts; the file itself exists
  // and would otherwise do.
  EXPECT_EQ(DosSetPathInfo("target", FIL_STANDARD, &status, sizeof status, 0x01),
            ERROR_INVALID_PARAMETER);
}

// `length` is a copy, so the size the call writes back is lost to the caller; the check of that
// size therefore calls DosQueryCurrentDir directly.
std::string CurrentDir(ULONG drive, APIRET& rc, ULONG length = 250) {
  BYTE text[PATH_MAX + 1] = {};
  rc = DosQueryCurrentDir(drive, text, &length);
  return reinterpret_cast<const char*>(text);
}

TEST(DosQueryCurrentDir, RootSubdirectoryAndLongPaths) {
  Sandbox sandbox;
  ULONG disk = 0;
  ULONG logical = 0;
  ASSERT_EQ(DosQueryCurrentDisk(&disk, &logical), NO_ERROR);
  EXPECT_EQ(disk, 26u);
  // Drives are numbered from 1 in `disk` but from bit 0 in the map: C: is bit 2, and Z:, number
  // 26, is bit 25.
  EXPECT_EQ(logical, (1u << 2) | (1u << 25));

  APIRET rc = 0;
  // The expected text has the leading separator removed and backslashes between the components.
  std::string expected = sandbox.Work().substr(1);
  for (char& c : expected) c = c == '/' ? '\\' : c;
  EXPECT_EQ(CurrentDir(0, rc), expected);
  EXPECT_EQ(rc, NO_ERROR);
  EXPECT_EQ(CurrentDir(26, rc), expected);
  // Drive 0 is the current one and 26 names it outright; 3 is C:, which stands at its root, so its
  // text is empty and still a success.
  EXPECT_EQ(CurrentDir(3, rc), "");
  EXPECT_EQ(rc, NO_ERROR);
  CurrentDir(4, rc);
  EXPECT_EQ(rc, ERROR_INVALID_DRIVE);
  // Exactly the room for the text and its NUL, and one byte less.
  CurrentDir(0, rc, static_cast<ULONG>(expected.size() + 1));
  EXPECT_EQ(rc, NO_ERROR);
  // One byte short, as the NUL needs room too. The call then reports the size that would have been
  // enough, NUL included.
  ULONG length = static_cast<ULONG>(expected.size());
  BYTE text[PATH_MAX] = {};
  EXPECT_EQ(DosQueryCurrentDir(0, text, &length), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(length, expected.size() + 1);

  // Past 250 bytes.
  std::string deep = sandbox.Work();
  // Each round adds 41 bytes and makes one level, since mkdir does not create missing parents; it
  // stops at 260 or more, past the helper's default room of 250.
  while (deep.size() < 260) {
    deep += "/" + std::string(40, 'x');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  ASSERT_EQ(chdir(deep.c_str()), 0);
  CurrentDir(0, rc);
  EXPECT_EQ(rc, ERROR_BUFFER_OVERFLOW);
  // With enough room the long path comes back whole, one byte shorter than the host's because the
  // leading separator is gone.
  EXPECT_EQ(CurrentDir(0, rc, PATH_MAX).size(), deep.size() - 1);
  EXPECT_EQ(rc, NO_ERROR);

  // A component no OS/2 path can name.
  for (const char* odd : {"a\nb", "a\\b", "a\x1a"}) {
    // Back to the top first, because the directory is made by a relative name and would otherwise
    // end up inside the previous odd one.
    ASSERT_EQ(chdir(sandbox.Work().c_str()), 0);
    ASSERT_EQ(mkdir(odd, 0755), 0);
    ASSERT_EQ(chdir(odd), 0);
    CurrentDir(0, rc);
    EXPECT_EQ(rc, ERROR_PATH_NOT_FOUND) << odd;
  }

  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(CurrentDir(0, rc), "");
  EXPECT_EQ(rc, NO_ERROR);
}

// An entry count of one, as every step asks for.
PULONG One(ULONG& count) {
  // The search calls write the number of entries delivered into the same variable, 0 at the end,
  // so it has to be set again before it can serve as a request.
  count = 1;
  return &count;
}

// Every name comes as the host has it, one per step: control bytes and a
// backslash included (which of them a list can carry is the run's matter).
TEST(DosFindFirst, DeliversEveryNameAsItIsOnePerStep) {
  Sandbox sandbox;
  // A set, because a directory gives its entries in no promised order.
  const std::set<std::string> names = {"FOUND.ok", "FOUND\r",  "FOUND\n1",  "FOUND\x1a",
                                       "FOUND\\x", "FOUND\x01", "FOUND\t.t", "FOUND.\x1b[2J"};
  for (const std::string& name : names) WriteFile(name.c_str(), "x", 0644);
  // This value asks for a new search handle; the call replaces it when it finds something.
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 found{};
  ULONG count = 1;
  ASSERT_EQ(
      DosFindFirst("FOUND*", &handle, FILE_DIRECTORY, &found, sizeof found, &count, FIL_STANDARD),
      NO_ERROR);
  EXPECT_NE(handle, 0u);
  EXPECT_NE(handle, HDIR_CREATE);
  std::set<std::string> delivered;
  APIRET rc = NO_ERROR;
  // The bound lets one name too many in and then stops, so a search that keeps inventing names
  // fails the comparison instead of running on.
  while (rc == NO_ERROR && delivered.size() <= names.size()) {
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(found.cchName, std::strlen(found.achName));
    EXPECT_EQ(found.cbFile, 1u);
    EXPECT_EQ(found.attrFile, FILE_ARCHIVED);
    delivered.insert(found.achName);
    // `count` is still 1 from the delivery just checked and serves as the next request.
    rc = DosFindNext(handle, &found, sizeof found, &count);
  }
  EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
  EXPECT_EQ(delivered, names);
  EXPECT_EQ(count, 0u);
  count = 1;
  // The end is not a one-time answer: the handle stays valid and keeps reporting it until it is
  // closed.
  EXPECT_EQ(DosFindNext(handle, &found, sizeof found, &count), ERROR_NO_MORE_FILES);
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
  EXPECT_EQ(DosFindClose(handle), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFindNext(handle, &found, sizeof found, One(count)), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFindNext(0, &found, sizeof found, One(count)), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFindClose(0), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFindClose(HDIR_CREATE), ERROR_INVALID_HANDLE);

  // No entry, no handle; a missing directory is a missing path.
  handle = HDIR_CREATE;
  EXPECT_EQ(DosFindFirst("NOTHING*", &handle, FILE_DIRECTORY, &found, sizeof found, One(count),
                         FIL_STANDARD),
            ERROR_NO_MORE_FILES);
  // The request value is untouched, so there is nothing to close and the calls below can use it
  // again.
  EXPECT_EQ(handle, HDIR_CREATE);
  EXPECT_EQ(DosFindFirst("nodir\\*", &handle, FILE_DIRECTORY, &found, sizeof found, One(count),
                         FIL_STANDARD),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosFindFirst("Q:\\*", &handle, FILE_DIRECTORY, &found, sizeof found, One(count),
                         FIL_STANDARD),
            ERROR_INVALID_DRIVE);
  // 2 is not a level this search offers; it is refused although `*` would have found entries.
  EXPECT_EQ(DosFindFirst("*", &handle, FILE_DIRECTORY, &found, sizeof found, One(count), 2),
            ERROR_INVALID_LEVEL);
}

}  // namespace
