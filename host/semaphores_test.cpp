// Named mutex semaphores: the lock of drive C:'s directory, met from the
// same process through a second descriptor of the directory (flock locks
// of two descriptors conflict like those of two processes) and from a
// child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "host/drivec.h"
#include "host/os2.h"
#include "host/test_sandbox.h"
#include "tests/support/child.h"

namespace {

using testing_files::Sandbox;

constexpr const char* LockName = "\\SEM32\\TOLVANIX\\TEST";

// A descriptor of drive C:'s directory of its own, as another run has it.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& driveC)
      : fd_(open(driveC.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OtherHolder() {
    if (fd_ >= 0) close(fd_);
  }
  OtherHolder(const OtherHolder&) = delete;
  OtherHolder& operator=(const OtherHolder&) = delete;
  bool Take() const { return flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  void Give() const { flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

TEST(MutexSemaphore, NamesAndHandles) {
  Sandbox sandbox;
  struct NameCase {
    const char* Name;
    ULONG Attributes;
    APIRET Result;
  };
  const std::string tooLong = "\\SEM32\\" + std::string(249, 'x');
  const NameCase cases[] = {
      {nullptr, DC_SEM_SHARED, ERROR_INVALID_NAME},
      {"", DC_SEM_SHARED, ERROR_INVALID_NAME},
      {"\\SEM32\\", DC_SEM_SHARED, ERROR_INVALID_NAME},
      {"\\SEM\\X", DC_SEM_SHARED, ERROR_INVALID_NAME},
      {"SEM32\\X", DC_SEM_SHARED, ERROR_INVALID_NAME},
      {tooLong.c_str(), DC_SEM_SHARED, ERROR_INVALID_NAME},
      {LockName, 0x02, ERROR_INVALID_PARAMETER},
  };
  for (const NameCase& test : cases) {
    HMTX handle = 0;
    EXPECT_EQ(DosCreateMutexSem(test.Name, &handle, test.Attributes, 0), test.Result)
        << (test.Name != nullptr ? test.Name : "no name");
  }
  EXPECT_EQ(DosCreateMutexSem(LockName, nullptr, 0, 0), ERROR_INVALID_PARAMETER);

  // 255 bytes, in small letters: taken.
  HMTX handle = 0;
  const std::string longest = "\\sem32\\" + std::string(248, 'x');
  ASSERT_EQ(DosCreateMutexSem(longest.c_str(), &handle, 0, 0), NO_ERROR);
  HMTX second = 0;
  const std::string again = "\\SEM32\\" + std::string(248, 'X');
  EXPECT_EQ(DosCreateMutexSem(again.c_str(), &second, 0, 0), ERROR_DUPLICATE_NAME);
  EXPECT_EQ(DosCreateMutexSem(LockName, &second, 0, 0), ERROR_TOO_MANY_SEMAPHORES);
  for (const HMTX wrong : {HMTX{0}, handle + 1}) {
    EXPECT_EQ(DosRequestMutexSem(wrong, SEM_IMMEDIATE_RETURN), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosReleaseMutexSem(wrong), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseMutexSem(wrong), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(DosCloseMutexSem(handle), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(handle), ERROR_INVALID_HANDLE) << "closed already";
  ASSERT_EQ(DosCreateMutexSem(LockName, &handle, 0, 0), NO_ERROR) << "free for another name";
  EXPECT_EQ(DosCloseMutexSem(handle), NO_ERROR);
}

// The owner's requests nest; the lock is free again after the last release,
// and a semaphore cannot be closed while it is owned.
TEST(MutexSemaphore, OwnershipNestsAndIsGivenBackWhole) {
  Sandbox sandbox;
  HMTX handle = 0;
  ASSERT_EQ(DosCreateMutexSem(LockName, &handle, DC_SEM_SHARED, 0), NO_ERROR);
  const OtherHolder other(sandbox.DriveC());
  EXPECT_EQ(DosReleaseMutexSem(handle), ERROR_NOT_OWNER);
  ASSERT_EQ(DosRequestMutexSem(handle, SEM_INDEFINITE_WAIT), NO_ERROR);
  ASSERT_EQ(DosRequestMutexSem(handle, SEM_IMMEDIATE_RETURN), NO_ERROR);
  EXPECT_FALSE(other.Take());
  EXPECT_EQ(DosCloseMutexSem(handle), ERROR_SEM_BUSY);
  EXPECT_EQ(DosReleaseMutexSem(handle), NO_ERROR);
  EXPECT_FALSE(other.Take()) << "one request still holds it";
  EXPECT_EQ(DosReleaseMutexSem(handle), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(handle), ERROR_NOT_OWNER);
  EXPECT_TRUE(other.Take());
  other.Give();
  EXPECT_EQ(DosCloseMutexSem(handle), NO_ERROR);

  // Created owned.
  ASSERT_EQ(DosCreateMutexSem(LockName, &handle, 0, 1), NO_ERROR);
  EXPECT_FALSE(other.Take());
  EXPECT_EQ(DosReleaseMutexSem(handle), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(handle), NO_ERROR);
}

// Another holder of the same drive C: is waited for, as long as asked;
// the lock of another drive C: is no obstacle.
TEST(MutexSemaphore, WaitsForAnotherHolderOfTheSameDriveCOnly) {
  Sandbox sandbox;
  HMTX handle = 0;
  ASSERT_EQ(DosCreateMutexSem(LockName, &handle, 0, 0), NO_ERROR);
  const OtherHolder other(sandbox.DriveC());
  ASSERT_TRUE(other.Take());
  EXPECT_EQ(DosRequestMutexSem(handle, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
  EXPECT_EQ(DosRequestMutexSem(handle, 30), ERROR_TIMEOUT);
  EXPECT_EQ(DosReleaseMutexSem(handle), ERROR_NOT_OWNER) << "a request that timed out owns nothing";

  // Given back while the request waits without limit.
  std::thread giver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other.Give();
  });
  EXPECT_EQ(DosRequestMutexSem(handle, SEM_INDEFINITE_WAIT), NO_ERROR);
  giver.join();
  EXPECT_FALSE(other.Take());
  EXPECT_EQ(DosReleaseMutexSem(handle), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(handle), NO_ERROR);

  // Another drive C: (another XDG_STATE_HOME) has a lock of its own.
  ASSERT_TRUE(other.Take());
  ASSERT_EQ(mkdir((sandbox.Root() + "/other").c_str(), 0700), 0);
  ASSERT_EQ(setenv("XDG_STATE_HOME", (sandbox.Root() + "/other").c_str(), 1), 0);
  ASSERT_EQ(DosCreateMutexSem(LockName, &handle, 0, 0), NO_ERROR);
  EXPECT_EQ(DosRequestMutexSem(handle, SEM_IMMEDIATE_RETURN), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(handle), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(handle), NO_ERROR);
}

// The lock dies with its process, however it ends.
// A child process that holds the semaphore until it is killed (or 30
// seconds have passed), once it holds it; none on failure.
std::unique_ptr<child::Process> StartHolder() {
  int ready[2];
  if (pipe(ready) != 0) return nullptr;
  auto holder = std::make_unique<child::Process>(child::Options{}, [&] {
    HMTX handle = 0;
    if (DosCreateMutexSem(LockName, &handle, 0, 0) != NO_ERROR ||
        DosRequestMutexSem(handle, SEM_INDEFINITE_WAIT) != NO_ERROR) {
      return 1;
    }
    const char one = '1';
    if (write(ready[1], &one, 1) != 1) return 1;
    alarm(30);  // never outlives the test by long
    pause();    // until killed
    return 0;
  });
  close(ready[1]);
  char got = 0;
  const bool holds = read(ready[0], &got, 1) == 1;
  close(ready[0]);
  if (!holds) return nullptr;  // killed on the way
  return holder;
}

TEST(MutexSemaphore, DiesWithItsProcess) {
  Sandbox sandbox;
  const std::unique_ptr<child::Process> holder = StartHolder();
  ASSERT_TRUE(holder) << "the child holds the lock";
  const pid_t child = holder->Pid();

  HMTX handle = 0;
  ASSERT_EQ(DosCreateMutexSem(LockName, &handle, 0, 0), NO_ERROR);
  EXPECT_EQ(DosRequestMutexSem(handle, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
  kill(child, SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(holder->Wait()));
  EXPECT_EQ(DosRequestMutexSem(handle, SEM_IMMEDIATE_RETURN), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(handle), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(handle), NO_ERROR);
}

// The owner as DosQueryMutexSem tells it: this process with its count of
// requests while it owns the semaphore, the process holding the lock while
// another does (and whether that one is stopped), none when it is free.
TEST(MutexSemaphore, QueryNamesTheOwningProcess) {
  Sandbox sandbox;
  const std::unique_ptr<child::Process> holder = StartHolder();
  ASSERT_TRUE(holder) << "the child holds the lock";
  const pid_t child = holder->Pid();

  HMTX handle = 0;
  ASSERT_EQ(DosCreateMutexSem(LockName, &handle, 0, 0), NO_ERROR);
  PID pid = 1;
  TID tid = 1;
  ULONG count = 1;
  EXPECT_EQ(DosQueryMutexSem(handle, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(pid, static_cast<PID>(child));
  EXPECT_EQ(count, 0u) << "none of this process's";
  EXPECT_FALSE(host::ProcessStopped(pid));
  kill(child, SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(host::ProcessStopped(pid));
  kill(child, SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(holder->Wait()));

  EXPECT_EQ(DosQueryMutexSem(handle, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(pid, 0u) << "free";
  ASSERT_EQ(DosRequestMutexSem(handle, SEM_IMMEDIATE_RETURN), NO_ERROR);
  ASSERT_EQ(DosRequestMutexSem(handle, SEM_IMMEDIATE_RETURN), NO_ERROR);
  EXPECT_EQ(DosQueryMutexSem(handle, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(pid, static_cast<PID>(getpid()));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(DosQueryMutexSem(handle, nullptr, &tid, &count), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosQueryMutexSem(handle + 1, &pid, &tid, &count), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosReleaseMutexSem(handle), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(handle), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(handle), NO_ERROR);
}

// No semaphore on a drive C: that cannot be used.
TEST(MutexSemaphore, NeedsAUsableDriveC) {
  Sandbox sandbox;
  HMTX handle = 0;
  ASSERT_EQ(DosCreateMutexSem(LockName, &handle, 0, 0), NO_ERROR);
  ASSERT_EQ(DosCloseMutexSem(handle), NO_ERROR);
  ASSERT_EQ(chmod(sandbox.DriveC().c_str(), 0770), 0);
  EXPECT_EQ(DosCreateMutexSem(LockName, &handle, 0, 0), ERROR_INVALID_DRIVE);
}

}  // namespace
