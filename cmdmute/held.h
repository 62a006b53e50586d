// A handle that closes itself: each open file or folder has one owner, and
// handing it on moves it.
#pragma once

#include "host/host.h"

namespace cmdmute {

class Held {
 public:
  Held() = default;
  explicit Held(host::Handle handle) : handle_(handle) {}
  Held(Held&& other) noexcept : handle_(other.release()) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { reset(); }

  host::Handle get() const { return handle_; }
  bool empty() const { return handle_ == host::kNoHandle; }
  // Gives the handle up without closing it.
  host::Handle release() {
    const host::Handle handle = handle_;
    handle_ = host::kNoHandle;
    return handle;
  }
  // Closes it now: 0, or -1 where the file system refused (or none was held).
  int reset() {
    if (handle_ == host::kNoHandle) return -1;
    return host::fs().close(release());
  }

 private:
  host::Handle handle_ = host::kNoHandle;
};

}  // namespace cmdmute
