// The local request dispatcher: the server side of the record manager.
//
// The local transport calls dispatch_request with a request block (see
// proto/block.h); it executes the one operation the block names against the
// record store and leaves the reply in the same block.  It also owns the
// store's paused state and the two auxiliary key files of the data
// directory.  The block is unpacked once into the request; the handler of
// the request's code (found by code, proto/requests.h lists the requests)
// executes it, and the reply the request's row names is packed once: the
// standard reply of the record operations, the handler's own, the result
// field alone, or the block as it came.
#pragma once

#include <cstdint>

namespace store {

int dispatch_request(uint8_t* block);
void close_key_files();

// The paused flag (set by op 23, cleared by op 24).
extern int16_t store_paused;

}  // namespace store
