// The record-manager connection.
//
// open_connection parses the connection string of context field 4, attaches
// the record store through the chosen transport and verifies it;
// close_connection detaches it.  A close while a close is already under way
// (a fatal exit from inside the close) returns at once.
#pragma once

namespace client {

int open_connection();
void close_connection();

}  // namespace client
