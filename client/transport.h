// Transport selection: the connection type and the one send routine.
//
// send_request hands a packed request block (proto/block.h) to the transport
// the connection type names and leaves the reply in the same block.  Only the
// local transport works in this program: it runs the dispatcher of the
// record store in this process, with the in-server flag set for the time of
// the request.
//
// Usage:
//   proto::pack_block(proto::kFindAndRead, 0, file, key, key_value, nullptr, 0, block);
//   client::send_request(block);
#pragma once

#include <cstdint>

namespace client {

// 0 none, 1 local, 2 to 7 the other transports; negated while a failed
// connection is torn down.  Only its absolute value selects the transport.
extern int16_t connection_type;

int send_request(uint8_t* block);
int call_local_server(uint8_t* block);

}  // namespace client
