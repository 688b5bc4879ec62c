/* Set-up helper of the benchmark: fills a new, empty directory with COUNT
 * regular files FOUND.000000, FOUND.000001, ... in that order.
 *
 *   mkfound DIRECTORY COUNT SIZE
 *       creates them with SIZE bytes each, written as data (not holes) so
 *       that reading them costs what reading real files costs;
 *   mkfound --from OLD PREFIX DIRECTORY COUNT
 *       moves the files OLD/PREFIX000000, OLD/PREFIX000001, ... (the files a
 *       run left, PREFIX empty or "FOUND.") into DIRECTORY under their FOUND
 *       names, in the same order (by link and unlink where the file system
 *       refuses a no-replace rename), and removes OLD, which must then be
 *       empty. The directory is as fresh as a created one, but nothing is
 *       written to or deleted from the files.
 *
 * Exit code 0, or 1 with a message on the first failure.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int OpenNewDir(const char* path) {
  if (mkdir(path, 0755) != 0 && errno != EEXIST) {
    perror(path);
    return -1;
  }
  int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) perror(path);
  return dir;
}

static int MoveBack(const char* oldPath, const char* prefix, const char* path, long count) {
  int old = open(oldPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (old < 0) {
    perror(oldPath);
    return 1;
  }
  int dir = OpenNewDir(path);
  if (dir < 0) return 1;
  char from[300], to[32];
  int linking = 0;
  for (long i = 0; i < count; ++i) {
    snprintf(from, sizeof from, "%s%06ld", prefix, i);
    snprintf(to, sizeof to, "FOUND.%06ld", i);
    /* A file system that refuses the flag (ntfs-3g: EINVAL) gets a link and
     * an unlink, which never replace either. */
    if (!linking) {
      if (renameat2(old, from, dir, to, RENAME_NOREPLACE) == 0) continue;
      if (errno != EINVAL) {
        perror(from);
        return 1;
      }
      linking = 1;
    }
    if (linkat(old, from, dir, to, 0) != 0 || unlinkat(old, from, 0) != 0) {
      perror(from);
      return 1;
    }
  }
  close(old);
  close(dir);
  if (rmdir(oldPath) != 0) {
    perror(oldPath);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 6 && strcmp(argv[1], "--from") == 0) {
    long count = strtol(argv[5], NULL, 10);
    if (count < 0 || count > 1000000) {
      fprintf(stderr, "mkfound: bad COUNT\n");
      return 1;
    }
    return MoveBack(argv[2], argv[3], argv[4], count);
  }
  if (argc != 4) {
    fprintf(stderr, "usage: mkfound DIRECTORY COUNT SIZE\n"
                    "       mkfound --from OLD PREFIX DIRECTORY COUNT\n");
    return 1;
  }
  long count = strtol(argv[2], NULL, 10);
  long size = strtol(argv[3], NULL, 10);
  if (count < 0 || count > 1000000 || size < 0) {
    fprintf(stderr, "mkfound: bad COUNT or SIZE\n");
    return 1;
  }
  int dir = OpenNewDir(argv[1]);
  if (dir < 0) return 1;
  char* data = malloc(size > 0 ? (size_t)size : 1);
  if (data == NULL) {
    perror("malloc");
    return 1;
  }
  for (long i = 0; i < size; ++i) data[i] = (char)('A' + i % 26);
  char name[32];
  for (long i = 0; i < count; ++i) {
    snprintf(name, sizeof name, "FOUND.%06ld", i);
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      perror(name);
      return 1;
    }
    for (long done = 0; done < size;) {
      ssize_t wrote = write(fd, data + done, (size_t)(size - done));
      if (wrote < 0) {
        perror(name);
        return 1;
      }
      done += wrote;
    }
    if (close(fd) != 0) {
      perror(name);
      return 1;
    }
  }
  close(dir);
  return 0;
}
