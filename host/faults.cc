// Fault injection for the DOS file layer: the armed failures and the
// counters (see faults.h).  One process-wide plan; tests arm it, the file
// layer consults it on every call it counts.

#include "host/faults.h"

#include <array>

namespace host {
namespace {

struct Armed {
  long first = 0;  // call number (since the reset) of the first failing call; 0 = none
  long last = 0;
  int error = 0;
};

constexpr size_t kOps = static_cast<size_t>(DosOp::unlock) + 1;

struct Plan {
  std::array<long, kOps> calls{};
  std::array<Armed, kOps> armed{};
  long short_write_at = 0;  // write call number, 0 = none
  unsigned long keep = 0;
  int handle_limit = 0;
  long fired = 0;
};

Plan& plan() {
  static Plan p;
  return p;
}

size_t index_of(DosOp op) {
  return static_cast<size_t>(op);
}

}  // namespace

void fault_arm(DosOp op, long nth, int dos_error, long times) {
  Plan& p = plan();
  Armed& a = p.armed[index_of(op)];
  if (nth <= 0 || times <= 0) {
    a = Armed{};
    return;
  }
  a.first = p.calls[index_of(op)] + nth;
  a.last = a.first + times - 1;
  a.error = dos_error;
}

void fault_arm_short_write(long nth, unsigned long keep) {
  Plan& p = plan();
  p.short_write_at = nth > 0 ? p.calls[index_of(DosOp::write)] + nth : 0;
  p.keep = keep;
}

void fault_limit_handles(int limit) {
  plan().handle_limit = limit > 0 ? limit : 0;
}

void fault_reset() {
  plan() = Plan{};
}

long fault_calls(DosOp op) {
  return plan().calls[index_of(op)];
}

long fault_fired() {
  return plan().fired;
}

bool fault_take(DosOp op) {
  Plan& p = plan();
  const long n = ++p.calls[index_of(op)];
  const Armed& a = p.armed[index_of(op)];
  if (a.first == 0 || n < a.first || n > a.last) return false;
  ++p.fired;
  dos_set_last_error(a.error);
  return true;
}

unsigned long fault_write_limit(unsigned long count) {
  Plan& p = plan();
  if (p.short_write_at == 0 || p.calls[index_of(DosOp::write)] != p.short_write_at) return count;
  p.short_write_at = 0;
  if (p.keep >= count) return count;
  ++p.fired;
  return p.keep;
}

int fault_handle_limit(int table_size) {
  const int limit = plan().handle_limit;
  return limit > 0 && limit < table_size ? limit : table_size;
}

}  // namespace host
