// The record-manager connection.
//
// open_connection reads the connection string of context field 4 (an
// optional directory, the data-set name and an optional transport name,
// separated by colons and split at the last colons), attaches the record
// store through the chosen transport, checks that the data belongs to the
// named data set and that this client version may use it, registers the
// process as a user of the store, loads the CONTROL record (and with it the
// collation) and checks the built-in group names against the user data.
// close_connection gives the registration back and closes the store's files;
// a close while a close is already under way (a fatal exit from inside it)
// returns at once.  Only the local transport works in this program.
//
// Usage:
//   if (client::open_connection() != 0) return -1;   // a message was shown
//   ...
//   client::close_connection();
#pragma once

namespace client {

constexpr const char* kProgrammerErrorText =
    "Programmer error: open_connection called\nwithout call to close_connection";

int open_connection();
void close_connection();
// Installs close_connection as the fatal exit's clean-up, so that a fatal
// exit gives the registration back before its box.  A program's start-up
// calls it once.
void install_fatal_cleanup();

// The local transport's attach step: the data directory from the two
// directory parts, probed through the PROFILES record file.  0, or -1 with a
// message in the message buffer.
int connect_local(const char* first, const char* second);
void disconnect_local();
// The grtrans.cfg scan; sets context field 48.
void scan_option_file();

// Test hook: forget that the built-in group names were checked.
void reset_connection_state();

}  // namespace client
