#include "client/connection.h"

namespace client {

// No connection exists yet: opening fails and closing has nothing to do.
int open_connection() { return -1; }
void close_connection() {}

}  // namespace client
