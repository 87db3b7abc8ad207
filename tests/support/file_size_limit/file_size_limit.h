#pragma once
// A nearly full disk, in effect: while it lives, files of this process cannot grow past a size,
// and a write beyond it fails (EFBIG) instead of raising SIGXFSZ.

#include <signal.h>
#include <sys/resource.h>

namespace tamsel::test {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldAction_ = ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, oldAction_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    sighandler_t oldAction_ = SIG_DFL;
};

}  // namespace tamsel::test
