// Client record operations.
//
// The calls through which the program reads and changes records and the
// server's own files.  Each is one request/reply exchange over a request
// block (proto/block.h): the record is converted to stored form before it
// is sent and back to displayed form after a successful receipt, so callers
// only ever see displayed records; the client's positions travel with every
// record operation, so navigation continues where the previous call stopped.
// Results: 0, or -1 with a store error code in the process error variable
// (store/errors.h), -23 while the store is paused, or a count or counter
// value where a call says so.  The client shows no messages.
//
// Usage (walking a file in key order):
//   for (int r = client::fetch_step(proto::kFirstByKey, file, 1, record); r == 0;
//        r = client::fetch_step(proto::kNextByKey, file, 1, record)) { ... }
#pragma once

#include <cstdint>

#include "proto/requests.h"

namespace client {

int fetch_by_key(int file, int key, const uint8_t* key_value, uint8_t* record);  // op 9
int locate_by_key(int file, int key, const uint8_t* key_value);                  // op 10
int fetch_step(int op, int file, int key, uint8_t* record);                      // ops 1-4
int record_request(int op, int file, uint8_t* record);                           // ops 5-8
int update_from_images(int file, uint8_t* old_record, uint8_t* new_record);      // op 12
int remove_current_record(int file);                                             // op 11
int clear_record_file(int file);                                                 // op 29
int check_version(int version, const char* data_set);                            // op 20
int register_connection();                                                       // op 33
int32_t get_sequence_number();                                                   // op 13
int get_three_digit_number();                                                    // op 25
int32_t get_record_count(int file);                                              // op 26
int get_use_counters(int32_t* use_counter, int32_t* high_water);                 // op 14
int set_use_counters(int32_t use_counter, int32_t high_water);                   // op 21
int read_server_file(const char* name, void* buffer, int size);                  // op 22
int32_t read_server_file_part(const char* name, void* destination, int32_t length,
                              int32_t offset);                                    // op 35
int write_server_file(const char* name, const void* data, int length, int mode);  // op 27
int delete_server_file(const char* name);                                         // op 28
int rename_server_file(const char* old_name, const char* new_name);               // op 36
void open_local_file(int file, int key);
void close_local_file(int file);
int load_control_record(uint8_t* record);

}  // namespace client
