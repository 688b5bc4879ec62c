#include "run/drivec.h"

#include <string>

#include "host/drivec.h"
#include "platform/console.h"
#include "platform/files.h"
#include "run/scratchlists.h"
#include "run/screen.h"
#include "run/variables.h"

namespace {
constexpr std::string_view RefusalStart = " TOLVANIX cannot use drive C: (";
constexpr std::string_view RefusalMiddle = "): ";
constexpr std::string_view RefusalEnd = ".";
constexpr std::string_view NoDirectory = "no directory known";
constexpr std::string_view CutMark = " ... ";
constexpr std::string_view CutNote = ", shortened";
constexpr std::string_view WaitingStart = " TOLVANIX is waiting for another run on drive C:";
constexpr std::string_view WaitingEnd = "...";
// The reasons are short; one that is not is cut to this.
constexpr std::size_t LongestReason = 120;
}  // namespace

ShortString DriveCRefusal(std::string_view directory, std::string_view reason) {
  if (reason.size() > LongestReason) reason = reason.substr(0, LongestReason);
  if (directory.empty()) directory = NoDirectory;
  const std::size_t room = ShortStringMax - RefusalStart.size() - RefusalMiddle.size() -
                           reason.size() - RefusalEnd.size();
  std::string line(RefusalStart);
  if (directory.size() <= room) {
    line += directory;
  } else {
    // A third of the room for the start, the rest for the end, which tells
    // most: the state directory and drive C:'s own name.
    const std::size_t keep = room - CutMark.size() - CutNote.size();
    const std::size_t head = keep / 3;
    line += directory.substr(0, head);
    line += CutMark;
    line += directory.substr(directory.size() - (keep - head));
    line += CutNote;
  }
  line += RefusalMiddle;
  line += reason;
  line += RefusalEnd;
  return MakeShort(line);
}

namespace {

// One line before the run waits for drive C:: the run that holds it, and
// that it is stopped, where that is known.
void SayWaiting() {
  ULONG process = 0;
  bool stopped = false;
  host::DriveCHolder(process, stopped);
  std::string line(WaitingStart);
  if (process != 0) {
    line += " (process " + std::to_string(process);
    if (stopped) line += ", stopped";
    line += ")";
  }
  line += WaitingEnd;
  SayLine(line);
}

}  // namespace

bool TakeDriveC() {
  ULONG code = host::LockDriveC(false);
  if (code == ERROR_TIMEOUT) {
    SayWaiting();
    code = host::LockDriveC(true);
  }
  std::string_view failedList;
  if (code == NO_ERROR) {
    failedList = CreateLists();
    if (failedList.empty()) return true;
    code = FileResult;
    host::UnlockDriveC();
  }
  // In place of the status rows, or of " Done".
  if (ShowProgress) EndLine();
  RefuseDriveC(MakeShort(failedList), code);
  return false;
}

void RefuseDriveC(const ShortString& list, ULONG code) {
  std::string directory;
  std::string reason;
  host::ExplainDriveC(View(list), code, directory, reason);
  SayLine(View(DriveCRefusal(directory, reason)));
}
