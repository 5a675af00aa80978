#include "util/parallel.hpp"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarvo::util {
namespace {

// Every index visited once, whatever the split, and lanes numbered below the threads asked for.
TEST(ParallelFor, EachItemOnceOnNumberedLanes) {
  struct Case {
    std::size_t items, chunk;
    unsigned threads;
  };
  for (const Case c :
       {Case{0, 1, 4}, Case{1, 1, 4}, Case{7, 3, 4}, Case{100, 16, 0}, Case{5, 1, 1}, Case{64, 100, 8}}) {
    std::vector<std::atomic<int>> seen(c.items);
    std::mutex m;
    std::set<unsigned> lanes;
    parallel_for(
        c.items, c.chunk,
        [&](unsigned lane, std::size_t b, std::size_t e) {
          EXPECT_LE(b, e);
          EXPECT_LE(e - b, c.chunk);
          for (std::size_t i = b; i < e; ++i) ++seen[i];
          std::lock_guard l(m);
          lanes.insert(lane);
        },
        c.threads);
    for (std::size_t i = 0; i < c.items; ++i) EXPECT_EQ(seen[i].load(), 1) << c.items << "/" << c.chunk << " at " << i;
    const unsigned most = c.threads ? c.threads : threads_for(c.items, c.chunk);
    for (unsigned l : lanes) EXPECT_LT(l, most);
  }
}

TEST(ParallelFor, ABodysErrorReachesTheCallerAfterAllLanesEnded) {
  std::atomic<int> running{0}, ran{0};
  EXPECT_THROW(parallel_for(
                   64, 1,
                   [&](unsigned, std::size_t b, std::size_t) {
                     ++running;
                     ++ran;
                     std::this_thread::sleep_for(std::chrono::milliseconds(2));
                     --running;
                     if (b == 3) throw std::runtime_error("strona 4");
                   },
                   4),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);  // nothing still runs once the call has returned
  EXPECT_LT(ran.load(), 64);     // no run starts after one has thrown
}

TEST(ThreadsFor, OneRuleForEveryFanOut) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(threads_for(0), 1u);
  EXPECT_EQ(threads_for(1), 1u);
  EXPECT_EQ(threads_for(1000, 1, 8), std::min(cores, 8u));
  EXPECT_EQ(threads_for(1000, 1, 2), std::min(cores, 2u));
  EXPECT_EQ(threads_for(40, 16), std::min(cores, 2u));  // never fewer than 16 pieces a thread
  EXPECT_EQ(threads_for(15, 16), 1u);
}

// In a child process whose kernel refuses every new thread (a seccomp filter answering EAGAIN to
// clone and clone3, as a process at its thread limit gets), the work still all gets done, on the
// calling thread, instead of std::terminate ending the process.
TEST(ParallelFor, ThreadsThatCannotStartLeaveTheWorkToTheCaller) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      ::_exit(3);
    // The filter works: a plain thread start fails here.
    try {
      std::thread([] {}).join();
      ::_exit(4);
    } catch (const std::system_error&) {}
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> seen(50, 0);
    bool elsewhere = false;
    try {
      parallel_for(
          seen.size(), 1,
          [&](unsigned, std::size_t b, std::size_t e) {
            if (std::this_thread::get_id() != caller) elsewhere = true;
            for (std::size_t i = b; i < e; ++i) ++seen[i];
          },
          8);
    } catch (...) { ::_exit(5); }
    for (int n : seen)
      if (n != 1) ::_exit(6);
    ::_exit(elsewhere ? 7 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal (std::terminate aborts): " << status;
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "seccomp filters are not allowed here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarvo::util
