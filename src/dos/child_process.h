// Work done in a child process of its own, whose bytes come back through a pipe: a library that
// fails badly on damaged input (ends the process, loops, takes all memory) ends or is stopped
// with the child, and the program goes on.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

// The reading end of the pipe from a child, read with a watch for a child gone silent.
class ChildPipe {
  public:
    ChildPipe(int fd, int stall_seconds) : fd_(fd), stall_seconds_(stall_seconds) {}
    // Reads exactly n bytes into at; false when the child ends first, stalls or the read fails.
    bool read(void* at, size_t n);
    // Reads to the child's end, appending to out; false when that passes cap bytes in all, or
    // the child stalls or the read fails.
    bool read_to_end(std::string* out, size_t cap);

  private:
    bool wait_readable();
    int fd_;
    int stall_seconds_;
};

// Runs work in a forked child, given the writing end of the pipe; the child ends with _exit
// after it (status 0 unless work ends it otherwise), so no exit handler of the program runs
// there. take reads what the child sends; whatever it leaves unread counts as too much. A child
// silent for stall_seconds is stopped. Returns 0 when take returned true, the child sent nothing
// more and ended with status 0, 1 otherwise.
int child_stream(const std::function<void(int fd)>& work, int stall_seconds,
                 const std::function<bool(ChildPipe& pipe)>& take);
// The same, taking what the child writes into out, at most cap bytes.
int child_output(const std::function<void(int fd)>& work, size_t cap, int stall_seconds,
                 std::string* out);

// Writes all the bytes to a pipe or file; false when a write fails.
bool write_all(int fd, const void* bytes, size_t n);
