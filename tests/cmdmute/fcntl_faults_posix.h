// One kind of fcntl call made to fail in this process, for as long as a test
// says so.
#pragma once

namespace testkit {

enum class FcntlFault {
  none,
  setfl_on_writer,   // F_SETFL on a file open for writing fails with EIO: a check that fails
  write_lock_taken,  // the writer's second lock is refused, as if another run had taken it
};

extern FcntlFault g_fcntl_fault;

// Sets the fault for its own lifetime.
class FailFcntl {
 public:
  explicit FailFcntl(FcntlFault fault) { g_fcntl_fault = fault; }
  ~FailFcntl() { g_fcntl_fault = FcntlFault::none; }
  FailFcntl(const FailFcntl&) = delete;
  FailFcntl& operator=(const FailFcntl&) = delete;
};

}  // namespace testkit
