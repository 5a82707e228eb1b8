/*
 * Wraps the Linux scheduler calls for the calling thread's affinity (pid 0 means the caller),
 * converting between cpu_set_t and processor lists, and counts processors online; it also tests
 * for CPUID by toggling the flags register's ID bit.
 */
#include "platform/affinity.h"

#include <sched.h>
#include <unistd.h>

int CpuidIdFlagToggles() {
  uint64_t original = 0, toggled = 0;
  asm volatile(
      "pushfq\n\t"
      "popq %0\n\t"
      "movq %0, %%rax\n\t"
      "xorq $0x200000, %%rax\n\t"
      "pushq %%rax\n\t"
      "popfq\n\t"
      "pushfq\n\t"
      "popq %1\n\t"
      "pushq %0\n\t"
      "popfq\n\t"
      : "=&r"(original), "=&r"(toggled)
      :
      : "rax", "cc");
  // Only the ID bit of the two readings is compared; the original flags were already pushed back.
  return ((original ^ toggled) & 0x200000) != 0 ? 1 : 0;
}

bool GetThreadAffinity(CpuMask& mask) {
  mask.clear();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return false;
  // Scanning upward gives the ascending order CpuMask promises.
  for (uint32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) mask.push_back(cpu);
  }
  return true;
}

bool SetThreadAffinity(const CpuMask& mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (uint32_t cpu : mask) {
    // A number beyond the set's capacity fails the call before anything is applied.
    if (cpu >= CPU_SETSIZE) return false;
    CPU_SET(cpu, &set);
  }
  // An empty mask fails too, rather than asking the kernel for no processors.
  return !mask.empty() && sched_setaffinity(0, sizeof(set), &set) == 0;
}

CpuMask SystemProcessors() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  CpuMask mask;
  // A failed sysconf gives -1, so the loop yields an empty mask.
  for (long cpu = 0; cpu < online && cpu < CPU_SETSIZE; ++cpu) mask.push_back(static_cast<uint32_t>(cpu));
  return mask;
}

void YieldProcessor() { sched_yield(); }
