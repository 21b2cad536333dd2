// Field validators of the set-up dialog and the directory routines they
// share with the copy procedure.
//
// Every validator follows the field-check protocol of the form toolkit:
// (form, field descriptor, text, mode) -> 0 accepted, -1 refused with the
// refusal's catalogue text left in catalog::message_buffer.  Modes: 1 supply
// a default for a blank value, 2 offer a look-up (form use only), 3 and 4
// check the value; any other mode accepts.  The text buffer is the field's
// value and may be rewritten: the target-directory validator normalises it
// (ending in one backslash) and creates the directory; the workstation and
// screen validators load the chosen record into dict::current_workstation
// and dict::current_screen, which the copy procedure writes.  Text
// buffers are at least kFieldTextSize bytes.
//
//   char dir[app::kFieldTextSize] = "C:\\PORT";
//   if (app::validate_target_dir(nullptr, nullptr, dir, 4) != 0)
//     catalog::show_error(catalog::message_buffer.data(), 7);
#pragma once

#include <cstddef>
#include <cstdint>

namespace app {

constexpr size_t kFieldTextSize = 80;

// Longest directory (without its final backslash) the routines take: the
// copy appends file names to it within the 80-byte target buffer.
constexpr size_t kMaxDirectoryLength = 64;

// Field kinds of validate_setup_field.
enum SetupFieldKind : int16_t {
  kFieldTargetDir = 1,
  kFieldWorkstation = 2,
  kFieldScreen = 3,
  kFieldYesNo = 4,
  kFieldWindowsDir = 5,
};

// What the form toolkit knows of a field: its kind, the look-up code of its
// pick list (set for the duration of a look-up) and, for a yes/no field,
// its two answer letters.
struct SetupField {
  int16_t kind;
  int16_t lookup_code;
  char answers[2];
};

// Validator modes.
constexpr int kModeNormalise = 1;
constexpr int kModeLookup = 2;
constexpr int kModeLeave = 3;
constexpr int kModeAccept = 4;

int validate_setup_field(void* form, SetupField* field, char* text, int mode);
int validate_target_dir(void* form, SetupField* field, char* text, int mode);
int validate_workstation(void* form, SetupField* field, char* text, int mode);
int validate_screen(void* form, SetupField* field, char* text, int mode);
int validate_windows_dir(void* form, SetupField* field, char* text, int mode);
int validate_yes_no(void* form, SetupField* field, char* text, int mode);

// 0 when the directory exists (a drive, root or dot form counts without a
// disk test), -1 when not; the path (in a buffer of `size` bytes) is made
// to end in exactly one backslash.  A path that cannot get its backslash
// within the buffer gives -1 unchanged.
int check_directory(char* path, size_t size = kFieldTextSize);

// Creates the directory and every missing level above it; 0, or -1 when a
// level could not be created (levels made before stay).
int make_directory_path(const char* path);

// -1 when control.dat, workstat.dat or screen.dat exists in the directory
// (which ends in a backslash), 0 otherwise.
int environment_exists(const char* directory);

// The normalised form of a directory for comparisons: absolute, "." and
// ".." resolved, upper-cased, ending in one backslash.  0, or -1 when the
// path cannot be resolved or does not fit `size` bytes.
int normalise_directory(const char* path, char* out, size_t size);

}  // namespace app
