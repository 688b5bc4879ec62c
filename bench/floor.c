/* The floor: the least a program can do for the job.
 *
 * Reads the current directory once (getdents64), looks at each entry whose
 * name begins with FOUND in any letter case once without following links
 * (fstatat with AT_SYMLINK_NOFOLLOW), and renames each non-empty regular
 * file whose name begins with FOUND to the part behind its first dot, with a
 * rename that never replaces (renameat2 with RENAME_NOREPLACE; where the file
 * system refuses that flag, as FUSE file systems such as ntfs-3g do with
 * EINVAL, a hard link under the new name and the old name removed, chosen
 * at the first refusal). Nothing else: no list, no output, no second look.
 *
 *   floor --counts   the same, and after each rename one write of the
 *                    number of files renamed so far to standard output, in
 *                    decimal, as a full display writes its counter
 *
 * Exit code 0, or 1 when the directory cannot be read.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

struct linux_dirent64 {
  unsigned long long d_ino;
  long long d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

static char buffer[1 << 16];

static void WriteCount(long count) {
  char digits[24];
  int at = sizeof digits;
  do {
    digits[--at] = (char)('0' + count % 10);
    count /= 10;
  } while (count > 0);
  if (write(1, digits + at, sizeof digits - at) < 0) perror("write");
}

int main(int argc, char** argv) {
  const int counts = argc > 1 && strcmp(argv[1], "--counts") == 0;
  long renamed = 0;
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    perror("open .");
    return 1;
  }
  int linking = 0;  /* the file system refused RENAME_NOREPLACE */
  for (;;) {
    long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got < 0) {
      perror("getdents64");
      return 1;
    }
    if (got == 0) break;
    for (long at = 0; at < got;) {
      struct linux_dirent64* entry = (struct linux_dirent64*)(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (strncasecmp(name, "FOUND", 5) != 0) continue;
      struct stat status;
      if (fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(status.st_mode) || status.st_size <= 0) continue;
      if (strncmp(name, "FOUND", 5) != 0) continue;
      const char* dot = strchr(name + 1, '.');
      if (dot == NULL || dot[1] == '\0') continue;
      int done = 0;
      if (!linking) {
        done = renameat2(dir, name, dir, dot + 1, RENAME_NOREPLACE) == 0;
        if (!done && errno == EINVAL) linking = 1;
      }
      if (linking && linkat(dir, name, dir, dot + 1, 0) == 0) done = unlinkat(dir, name, 0) == 0;
      if (done && counts) WriteCount(++renamed);
    }
  }
  close(dir);
  return 0;
}
