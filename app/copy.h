// The portable copy procedure: what the set-up run writes into the target
// directory once the set-up dialog has been accepted.
//
// In this order: the word lists ichar.lst and stop.lst of the data
// directory (a missing one is skipped), control.dat, workstat.dat and
// screen.dat (one record each, in stored form, no header), applicat.dat
// (13 bytes per application with a field 91: its identifier, zero-padded
// to 9 bytes, and field 91), the catalogue and program files of the
// program's directory and the viewer's libraries from its viewer
// subdirectory into the target's, and last the viewer profile SCC.INI of
// the Windows directory, pointed at that subdirectory.  The modeless
// progress dialog names each file as it is written.  The first failure is
// shown and ends the procedure with -1; nothing written is rolled back.
//
//   if (app::copy_portable_environment(argv[0], target, 0, &app::setup_choices) != 0) ...
#pragma once

#include <cstddef>

#include "app/setup.h"

namespace app {

constexpr size_t kCopyBlockSize = 2048;

int copy_portable_environment(const char* program_path, char* target, int dos_edition,
                              const SetupChoices* choices);

// Copies one file in blocks of kCopyBlockSize bytes into a new file beside
// the target, which then takes the target's name: an existing file there
// (read-only or not), a link or a file with other hard links is replaced,
// never written through.  The copy gets the source's permissions (within the
// file mask), and with keep_time its date and time stamp.  0 on success, -1
// when the target took fewer bytes than were read, otherwise the DOS error
// number of the failing open, read, write or rename; a failure leaves an
// existing target as it was.
int copy_file(const char* source, const char* target, int keep_time);

// copy_file for every normal file matching the pattern; the name after the
// last backslash of the pattern and of the target is replaced by each name
// found.  0 when all were copied (or none matched), else the first failure.
int copy_matching_files(const char* source_pattern, const char* target);

// The viewer profile update: for "userdir" and "loaddir" of [SCCVIEWER59]
// in windows_dir\SCC.INI, writes target + "VIEWER" unless the key already
// holds exactly that (without regard to case).  0, also when the profile is
// read-only (it is left alone); -1 when a write failed otherwise (shown).
int update_viewer_profile(const char* target, const char* windows_dir);

}  // namespace app
