/* What the run's calls cost: the job done in two passes over a list file, the
 * way the program does it, with nothing else. Built three times:
 *
 *   -DCALLS_LEVEL=1  calls_twopass: pass 1 reads the directory once, looks at
 *                    each FOUND entry (any letter case) once with fstatat
 *                    without following links and writes each non-empty
 *                    regular file's name with CR LF to the list; pass 2
 *                    reads the list back and renames each name, given by
 *                    its full path, to the part behind its first dot with a
 *                    rename that never replaces.
 *   -DCALLS_LEVEL=2  calls_attr: as 1, and pass 1 also opens each listed
 *                    file read-only, asks fstat for its status and closes it
 *                    (the attribute query).
 *   -DCALLS_LEVEL=3  calls_read: as 2, and reads the first 32,760 bytes of
 *                    the file at that open (a transfer buffer filled at open).
 *
 *   calls_* LISTFILE      (run in the directory to work on)
 *
 * The list is written and read through 32 KiB buffers with plain write and
 * read calls. Exit code 0, or 1 when the directory or the list fails.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef CALLS_LEVEL
#define CALLS_LEVEL 1
#endif

struct linux_dirent64 {
  unsigned long long d_ino;
  long long d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

static char entries[1 << 16];
static char out[32768];
static size_t outLength;
static char in[32768];
static size_t inLength, inAt;
#if CALLS_LEVEL >= 3
static char transfer[32760];
#endif

static int Flush(int list) {
  for (size_t done = 0; done < outLength;) {
    ssize_t wrote = write(list, out + done, outLength - done);
    if (wrote < 0) return -1;
    done += (size_t)wrote;
  }
  outLength = 0;
  return 0;
}

static int Put(int list, const char* name) {
  size_t length = strlen(name);
  if (outLength + length + 2 > sizeof out && Flush(list) != 0) return -1;
  memcpy(out + outLength, name, length);
  outLength += length;
  out[outLength++] = '\r';
  out[outLength++] = '\n';
  return 0;
}

/* One line without its CR LF; 1 for a line, 0 at the end, -1 on failure. */
static int Get(int list, char* line, size_t room) {
  size_t length = 0;
  for (;;) {
    if (inAt == inLength) {
      ssize_t got = read(list, in, sizeof in);
      if (got < 0) return -1;
      if (got == 0) {
        line[length] = '\0';
        return length > 0 ? 1 : 0;
      }
      inLength = (size_t)got;
      inAt = 0;
    }
    char c = in[inAt++];
    if (c == '\n') {
      if (length > 0 && line[length - 1] == '\r') --length;
      line[length] = '\0';
      return 1;
    }
    if (length + 1 < room) line[length++] = c;
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: calls LISTFILE\n");
    return 1;
  }
  static char workDir[PATH_MAX];
  if (getcwd(workDir, sizeof workDir) == NULL) {
    perror("getcwd");
    return 1;
  }
  int list = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (list < 0) {
    perror(argv[1]);
    return 1;
  }
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    perror("open .");
    return 1;
  }
  for (;;) {
    long got = syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (got < 0) {
      perror("getdents64");
      return 1;
    }
    if (got == 0) break;
    for (long at = 0; at < got;) {
      struct linux_dirent64* entry = (struct linux_dirent64*)(entries + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (strncasecmp(name, "FOUND", 5) != 0) continue;
      struct stat status;
      if (fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(status.st_mode) || status.st_size <= 0) continue;
      if (Put(list, name) != 0) {
        perror(argv[1]);
        return 1;
      }
#if CALLS_LEVEL >= 2
      int file = openat(dir, name, O_RDONLY | O_CLOEXEC);
      if (file >= 0) {
        struct stat fileStatus;
        (void)fstat(file, &fileStatus);
#if CALLS_LEVEL >= 3
        (void)read(file, transfer, sizeof transfer);
#endif
        close(file);
      }
#endif
    }
  }
  close(dir);
  if (Flush(list) != 0 || close(list) != 0) {
    perror(argv[1]);
    return 1;
  }

  list = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (list < 0) {
    perror(argv[1]);
    return 1;
  }
  char name[256];
  char oldPath[PATH_MAX + 256];
  int more;
  while ((more = Get(list, name, sizeof name)) == 1) {
    if (strncmp(name, "FOUND", 5) != 0) continue;
    const char* dot = strchr(name + 1, '.');
    if (dot == NULL || dot[1] == '\0') continue;
    snprintf(oldPath, sizeof oldPath, "%s/%s", workDir, name);
    renameat2(AT_FDCWD, oldPath, AT_FDCWD, dot + 1, RENAME_NOREPLACE);
  }
  if (more < 0) {
    perror(argv[1]);
    return 1;
  }
  close(list);
  unlink(argv[1]);
  return 0;
}
