// The lock wait's hook: what a program does while the store waits for a
// byte-range lock that another process holds.
//
// The store calls the hook between two attempts on a range (and through
// every wait_ticks), so that a program with a message queue can let the
// other programs run as a waiting Windows program does.  The set-up utility
// installs a peek at its message queue that takes nothing off; the tools,
// which have no queue, install their own.  Without a hook the wait only
// waits.  The hook must not take a lock or send a request.
//
// Usage (once, in the program's start-up):
//   store::set_lock_wait_hook(peek_at_queue);
#pragma once

namespace store {

using LockWaitHook = void (*)();
void set_lock_wait_hook(LockWaitHook hook);
// The hook installed, or null.
LockWaitHook lock_wait_hook();
// Calls the hook when one is installed (the store's waits do).
void call_lock_wait_hook();

}  // namespace store
