#include "client/transport.h"

#include "proto/block.h"
#include "store/dispatch.h"

namespace client {

int16_t connection_type = 0;

int send_request(uint8_t* block) {
  int type = connection_type < 0 ? -connection_type : connection_type;
  switch (type) {
    case 1:
      return call_local_server(block);
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
      // The remote transports and the portable mode have no send routine in
      // this program: the block comes back as it was sent.
      return 0;
    default:
      return 0;
  }
}

int call_local_server(uint8_t* block) {
  // The flag is cleared also when a fatal exit unwinds through the request.
  struct InServer {
    InServer() { proto::in_server = -1; }
    ~InServer() { proto::in_server = 0; }
    InServer(const InServer&) = delete;
    InServer& operator=(const InServer&) = delete;
  } server_side;
  return store::dispatch_request(block);
}

}  // namespace client
