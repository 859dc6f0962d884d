// tovra-unit-seccomp [--address-families] [--deny-write-execute]
//                    [--native-only] [--restrict-namespaces] -- PROGRAM ARGS...
//
// The system-call filters of the server's unit, applied the way the service
// manager applies them, then PROGRAM run in this process. For the install
// script tests, where no service manager runs: RestrictAddressFamilies=AF_INET
// AF_INET6 AF_UNIX, MemoryDenyWriteExecute, SystemCallArchitectures=native
// and RestrictNamespaces. The caller has set no-new-privileges already.
#include <errno.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

bool add(scmp_filter_ctx ctx, int err, int syscall, unsigned count, const scmp_arg_cmp* cmp) {
  const int rc = seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(err), syscall, count, cmp);
  if (rc != 0) std::fprintf(stderr, "tovra-unit-seccomp: rule for %d: %s\n", syscall, std::strerror(-rc));
  return rc == 0;
}

bool restrict_address_families(scmp_filter_ctx ctx) {
  bool ok = true;
  // Every family but AF_UNIX (1), AF_INET (2) and AF_INET6 (10).
  for (int family : {0, 3, 4, 5, 6, 7, 8, 9}) {
    const scmp_arg_cmp c = SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(family));
    ok = add(ctx, EAFNOSUPPORT, SCMP_SYS(socket), 1, &c) && ok;
  }
  const scmp_arg_cmp above = SCMP_A0(SCMP_CMP_GT, static_cast<scmp_datum_t>(AF_INET6));
  return add(ctx, EAFNOSUPPORT, SCMP_SYS(socket), 1, &above) && ok;
}

bool deny_write_execute(scmp_filter_ctx ctx) {
  const scmp_arg_cmp wx = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_WRITE | PROT_EXEC, PROT_WRITE | PROT_EXEC);
  const scmp_arg_cmp x = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC);
  return add(ctx, EPERM, SCMP_SYS(mmap), 1, &wx) && add(ctx, EPERM, SCMP_SYS(mprotect), 1, &x) &&
         add(ctx, EPERM, SCMP_SYS(pkey_mprotect), 1, &x);
}

bool restrict_namespaces(scmp_filter_ctx ctx) {
  bool ok = add(ctx, EPERM, SCMP_SYS(unshare), 0, nullptr) && add(ctx, EPERM, SCMP_SYS(setns), 0, nullptr);
  // clone3 passes its flags in memory the filter can't read: refused as
  // unknown, so the C library falls back to clone.
  ok = add(ctx, ENOSYS, SCMP_SYS(clone3), 0, nullptr) && ok;
  for (unsigned long flag : {CLONE_NEWNS, CLONE_NEWUTS, CLONE_NEWIPC, CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET,
                             CLONE_NEWCGROUP}) {
    const scmp_arg_cmp c = SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag);
    ok = add(ctx, EPERM, SCMP_SYS(clone), 1, &c) && ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool families = false, wx = false, native = false, namespaces = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--address-families") {
      families = true;
    } else if (a == "--deny-write-execute") {
      wx = true;
    } else if (a == "--native-only") {
      native = true;
    } else if (a == "--restrict-namespaces") {
      namespaces = true;
    } else {
      std::fprintf(stderr, "tovra-unit-seccomp: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "tovra-unit-seccomp: no program\n");
    return 2;
  }
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (ctx == nullptr) return 1;
  // The native architecture is in the filter from the start; other ones
  // (32-bit x86, x32) are refused unless added.
  if (!native) {
    seccomp_arch_add(ctx, SCMP_ARCH_X86);
    seccomp_arch_add(ctx, SCMP_ARCH_X32);
  }
  seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  bool ok = true;
  if (families) ok = restrict_address_families(ctx) && ok;
  if (wx) ok = deny_write_execute(ctx) && ok;
  if (namespaces) ok = restrict_namespaces(ctx) && ok;
  if (!ok || seccomp_load(ctx) != 0) {
    std::fprintf(stderr, "tovra-unit-seccomp: couldn't load the filter\n");
    seccomp_release(ctx);
    return 1;
  }
  seccomp_release(ctx);
  ::execv(argv[i], argv + i);
  std::fprintf(stderr, "tovra-unit-seccomp: %s: %s\n", argv[i], std::strerror(errno));
  return 127;
}
