// Writing all of a buffer to a descriptor: the one write loop of the
// program, its console library and the tests. It is built into the program
// and into KBDVIO32.so each on its own; the library exports none of it.
#pragma once

#include <cstddef>

namespace host {

struct WriteOutcome {
  std::size_t Written = 0;  // bytes written, from the start of the buffer
  int Error = 0;            // 0 when all were written, else why not
};

// Writes the `count` bytes at `bytes` to `fd` until all are written: a
// short write is continued, a write interrupted by a signal (EINTR) is made
// again, and a descriptor set non-blocking that answers EAGAIN (a full pipe
// or terminal) is waited for until it takes bytes again. It stops at the
// first other answer: its errno, taken right after the call, or ENOSPC where
// the system wrote nothing and gave no reason (a full volume, as some file
// systems answer it).
WriteOutcome WriteAll(int fd, const void* bytes, std::size_t count);

}  // namespace host
