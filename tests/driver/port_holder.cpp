// tgf_port_holder [--user UID] PORT: opens the port through the driver, as a
// program would (as user UID when given), and says on standard output
// "open", or "failed CODE stale=0|1 holder=PID" and the log line the program
// would write. An open port is kept until the process is killed: tests kill
// it with SIGKILL to leave what a crash leaves.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "open_failure.h"
#include "pcomm.h"

int main(int argc, char** argv) {
  int arg = 1;
  if (argc == 4 && std::strcmp(argv[1], "--user") == 0) {
    const auto uid = static_cast<uid_t>(std::atoi(argv[2]));
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
      std::printf("cannot become uid %u\n", uid);
      return 3;
    }
    arg = 3;
  } else if (argc != 2) {
    std::fputs("usage: tgf_port_holder [--user UID] PORT\n", stderr);
    return 2;
  }
  const int port = std::atoi(argv[arg]);
  const int r = pcomm_open(port);
  if (r != 0) {
    pcomm_open_failure f{};
    pcomm_last_open_failure(&f);
    std::printf("failed %d stale=%d holder=%d\n%s\n", r, f.exclusive_stale, f.holder_pid,
                tgf::open_failure_text(port, r).c_str());
    return 1;
  }
  std::printf("open\n");
  std::fflush(stdout);
  for (;;) pause();
}
