// The lock wait's hook.
#include "store/lock_wait.h"

namespace store {
namespace {

LockWaitHook wait_hook = nullptr;

}  // namespace

void set_lock_wait_hook(LockWaitHook hook) {
  wait_hook = hook;
}

LockWaitHook lock_wait_hook() {
  return wait_hook;
}

void call_lock_wait_hook() {
  if (wait_hook != nullptr) wait_hook();
}

}  // namespace store
