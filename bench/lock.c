/* The cost of drive C:'s lock: the calls a run adds to take it and give it
 * back, made COUNT times in a row on the given drive C: directory.
 *
 *   lock DIRECTORY COUNT
 *
 * Each round opens the directory for reading without following a link,
 * checks it with one fstat (as every use of drive C: is checked), takes the
 * lock (flock LOCK_EX), gives it back (flock LOCK_UN) and closes the
 * descriptor: the five system calls of DosCreateMutexSem,
 * DosRequestMutexSem, DosReleaseMutexSem and DosCloseMutexSem. Nobody else
 * holds the lock, as in a run alone.
 *
 * Prints the nanoseconds per round (CLOCK_MONOTONIC over all rounds); exit
 * code 0, or 1 when a call fails.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: lock DIRECTORY COUNT\n");
    return 1;
  }
  const long count = atol(argv[2]);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (long round = 0; round < count; ++round) {
    const int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode) ||
        flock(fd, LOCK_EX) != 0 || flock(fd, LOCK_UN) != 0 || close(fd) != 0) {
      perror(argv[1]);
      return 1;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double ns = (end.tv_sec - start.tv_sec) * 1e9 + (end.tv_nsec - start.tv_nsec);
  printf("%.1f\n", count > 0 ? ns / count : 0.0);
  return 0;
}
