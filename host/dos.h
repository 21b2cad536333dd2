// DOS file services on a POSIX host.
//
// Everything above the host layer names files by DOS paths
// ("C:\PORT\CONTROL.DAT") in the DOS code page and works with small integer handles, as
// the DOS run-time library offers them.  This module maps drive letters onto
// host directories, matches each path component without regard to case,
// emulates the DOS sharing modes between processes, and provides exclusive,
// advisory byte-range locks built on open-file-description locks, so that
// closing one handle of a file never drops the locks of another.
//
// Every call that can fail returns -1 (or a negative value) and leaves the DOS
// error number in dos_last_error(); dos_error_text() gives the C library's
// text for the host error behind it.
//
// Usage:
//   int h = host::dos_sopen("C:\\DATA\\CONTROL.DAT",
//                               host::DOS_O_RDWR | host::DOS_O_BINARY,
//                               host::DOS_SH_DENYNO);
//   if (h < 0) report(host::dos_last_error());
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// Access word of dos_sopen (the values of the DOS C run-time).  An open is
// binary unless DOS_O_TEXT is given without DOS_O_BINARY; in text mode reads
// turn CR LF into LF and end at Ctrl-Z, and writes turn LF into CR LF.
constexpr unsigned DOS_O_RDONLY = 0x0000;
constexpr unsigned DOS_O_WRONLY = 0x0001;
constexpr unsigned DOS_O_RDWR = 0x0002;
constexpr unsigned DOS_O_ACCMODE = 0x0003;
constexpr unsigned DOS_O_APPEND = 0x0008;
constexpr unsigned DOS_O_NOINHERIT = 0x0080;
constexpr unsigned DOS_O_CREAT = 0x0100;
constexpr unsigned DOS_O_TRUNC = 0x0200;
constexpr unsigned DOS_O_EXCL = 0x0400;  // must not exist
constexpr unsigned DOS_O_TEXT = 0x4000;
constexpr unsigned DOS_O_BINARY = 0x8000;

// Sharing modes.
constexpr int DOS_SH_COMPAT = 0x00;
constexpr int DOS_SH_DENYRW = 0x10;  // deny all
constexpr int DOS_SH_DENYWR = 0x20;  // deny write
constexpr int DOS_SH_DENYRD = 0x30;  // deny read
constexpr int DOS_SH_DENYNO = 0x40;  // deny none

// File attributes.
constexpr unsigned DOS_A_NORMAL = 0x00;
constexpr unsigned DOS_A_RDONLY = 0x01;
constexpr unsigned DOS_A_HIDDEN = 0x02;
constexpr unsigned DOS_A_SYSTEM = 0x04;
constexpr unsigned DOS_A_VOLID = 0x08;
constexpr unsigned DOS_A_SUBDIR = 0x10;
constexpr unsigned DOS_A_ARCH = 0x20;

// DOS error numbers reported by this layer.
constexpr int DOSERR_INVALID_FUNCTION = 1;  // also: invalid argument
constexpr int DOSERR_FILE_NOT_FOUND = 2;
constexpr int DOSERR_PATH_NOT_FOUND = 3;
constexpr int DOSERR_TOO_MANY_OPEN = 4;
constexpr int DOSERR_ACCESS_DENIED = 5;
constexpr int DOSERR_INVALID_HANDLE = 6;
constexpr int DOSERR_NOT_ENOUGH_MEMORY = 8;
constexpr int DOSERR_INVALID_ACCESS = 12;
constexpr int DOSERR_INVALID_DRIVE = 15;
constexpr int DOSERR_NOT_SAME_DEVICE = 17;
constexpr int DOSERR_NO_MORE_FILES = 18;
constexpr int DOSERR_WRITE_PROTECT = 19;
constexpr int DOSERR_GENERAL_FAILURE = 31;
constexpr int DOSERR_SHARING_VIOLATION = 32;
constexpr int DOSERR_LOCK_VIOLATION = 33;  // the access conflict
constexpr int DOSERR_DISK_FULL = 39;
constexpr int DOSERR_FILE_EXISTS = 80;
constexpr int DOSERR_INVALID_PARAMETER = 87;

// The last DOS error of this process's calls into the layer, and the C
// library's text for the host error behind it ("No such file or directory").
// For another number than the last error, or one set with
// dos_set_last_error, the text is that of the host error the DOS error
// stands for.
int dos_last_error();
void dos_set_last_error(int err);
const char* dos_error_text(int err);

// Files.  Handles are small integers from 5 on (0 to 4 are the DOS devices),
// at most 255 at a time (then DOSERR_TOO_MANY_OPEN); -1 is failure.  A handle
// is never inherited by programs this one starts.  A process made by fork()
// shares the open files of its parent, locks and sharing modes included; it
// must open its own before it contends with the parent.
//
// Sharing: DOS_SH_DENYRW, DOS_SH_DENYWR and DOS_SH_DENYRD hold against every
// other open of the file, in this and in other processes; a conflicting open
// fails with DOSERR_SHARING_VIOLATION.  DOS_SH_COMPAT denies nothing.  A file
// whose owner may not write (the read-only attribute) is never opened for
// writing or truncated (DOSERR_ACCESS_DENIED), also for root; a refused open
// never truncates.
int dos_sopen(const char* path, unsigned access, int share);
int dos_creat(const char* path, unsigned attrib);  // create/truncate, read-write, deny-none
int dos_close(int handle);
int dos_dup(int handle);  // a second handle of the same open file
long dos_read(int handle, void* buffer, unsigned long count);         // bytes read, -1
long dos_write(int handle, const void* buffer, unsigned long count);  // bytes written, -1
long dos_seek(int handle, long offset,
              int whence);         // whence 0 set, 1 current, 2 end; new position or -1
long dos_file_length(int handle);  // -1 on failure
// Positioned transfers: a seek to `offset` from the start and a read (write)
// in one host call; the handle's own position is left where it was.  The
// bytes moved; -2 when the handle cannot be positioned there, -1 when the
// transfer fails (the DOS error is set either way).  The fault layer counts
// each as one seek and one read (write).
long dos_read_at(int handle, void* buffer, unsigned long count, long offset);
long dos_write_at(int handle, const void* buffer, unsigned long count, long offset);
// dos_read_at that may leave the bytes where they lie: *bytes points at them
// in the file's mapping (valid until the handle is closed; they change as
// the file changes, so the caller holds the lock that keeps writers out
// while it reads them), or at buffer, where they were read.  Counted as
// dos_read_at; the same results.
long dos_read_in_place_at(int handle, void* buffer, unsigned long count, long offset,
                          const void** bytes);
// Host system calls the layer's transfers, seeks, locks, length queries and
// closes have made in this process so far (for benchmarks).
long dos_host_calls();
// Reads of a directory's entries that path look-ups have made in this process
// so far (a look-up answered from a listing kept for the run makes none).
long dos_directory_reads();
int dos_chsize(int handle, long size);

// Byte-range locks: exclusive, advisory, per open file (not per process).
// A range held through another open of the file fails with
// DOSERR_LOCK_VIOLATION; a file system without locks fails with
// DOSERR_INVALID_FUNCTION.  A handle and its duplicates are one open file:
// its locks last until the last of them is closed, and they do not exclude
// each other.  A length of 0 locks nothing; ranges end below 2^62.
int dos_lock(int handle, unsigned long offset, unsigned long length);
// A shared lock of the range: it fails while another open holds the range
// with dos_lock, and makes such a lock fail, but shared locks of other opens
// do not exclude each other.  Through a handle that cannot write (where
// dos_lock is itself built from shared locks) it is the same as dos_lock.
// dos_unlock gives it back.
int dos_lock_shared(int handle, unsigned long offset, unsigned long length);
int dos_unlock(int handle, unsigned long offset, unsigned long length);
// A look without locking: 1 when another open holds a lock (of either kind)
// on part of the range, 0 when none does, -1 when the look fails.
int dos_lock_held(int handle, unsigned long offset, unsigned long length);

// Names.  Deleting and renaming a read-only file is refused; renaming onto an
// existing name fails with DOSERR_FILE_EXISTS, to another drive with
// DOSERR_NOT_SAME_DEVICE.  Read-only is the only attribute that can be set.
int dos_unlink(const char* path);
int dos_rename(const char* from, const char* to);
int dos_mkdir(const char* path);
int dos_rmdir(const char* path);
int dos_get_attributes(const char* path, unsigned* attrib);
int dos_set_attributes(const char* path, unsigned attrib);
bool dos_exists(const char* path);  // file or directory
bool dos_is_directory(const char* path);
// True when both paths name one existing host file or directory (the same
// device and inode), whatever their spelling, drive or links.
bool dos_same_file(const char* a, const char* b);
// Renames `from` over `to` in one step: an existing file or symbolic link
// named `to` is replaced, never written through or followed, whatever its
// attribute or its other hard links (the way a finished file takes the
// place of the old one).  A directory at `to` is refused with
// DOSERR_ACCESS_DENIED; another drive with DOSERR_NOT_SAME_DEVICE.
int dos_replace(const char* from, const char* to);
// True when the open file of the handle is the file the path names now (not
// one that another file has since replaced under that name).
bool dos_handle_names(int handle, const char* path);
// True when the last component of the path is a symbolic link.
bool dos_is_link(const char* path);
// What a path names, a link on the drive followed.
enum class DosEntry {
  missing,         // nothing, or a link leading nowhere
  file,            // a regular file that may be written
  read_only_file,  // a regular file with the read-only attribute
  directory,
  device_or_pipe,  // a FIFO, device or socket
  link_off_drive,  // a link whose target lies outside the drive's directory
  unreachable,     // the path itself cannot be resolved (a missing directory)
};
DosEntry dos_entry_kind(const char* path);
// True when the open file of the handle lies inside the directory (both
// with every link followed): a file reached through a link that leads out
// of the directory is not inside it.
bool dos_handle_inside(int handle, const char* directory);
// True when the open file of the handle lies on a disk of this machine (the
// file systems whose mappings are coherent: ext2/3/4, xfs, btrfs, tmpfs),
// false on a file server reached through FUSE or the network, and for a
// handle that is not open.
bool dos_handle_on_local_disk(int handle);
// Creates a new file, write-only and denying all sharing, under a name of
// its own ("~TKnnnnn.TMP") in the directory of `path`, for a file to be
// written whole and then put in the place of `path` with dos_replace.  The
// handle, with the new file's DOS path in temp_path; or -1.
//   - The file has its final permissions before its first byte: those of
//     the file of handle `like` (read and write for all when `like` is -1),
//     with read and write permissions never more than the file it is to
//     replace has (the owner's write permission, the read-only attribute,
//     apart: it is the model's), and with within_file_mask never more than
//     the file mask lets a new file have.  The replaced file's owner and
//     group are kept where the process may give them.
//   - A file at `path` that another program holds open denying others to
//     read it (deny-all, deny-read) is in use: -1 with
//     DOSERR_SHARING_VIOLATION, nothing created.  A
//     handle of this process keeps it so until dos_replace has put the new
//     file in its place (or dos_discard_replacement gave up on it).
//   - A name already taken, by a file, a directory or a link planted there,
//     is passed over for another.
//   - Until dos_replace or dos_discard_replacement, the file is removed when
//     the process ends through host_exit or by a signal.
int dos_create_replacement(const char* path, int like, bool within_file_mask, char* temp_path,
                           size_t size);
// dos_create_replacement with like = -1 and the file mask.
int dos_create_beside(const char* path, char* temp_path, size_t size);
// Removes a file of dos_create_replacement that is not to be used (whatever
// permissions it was given); the file to be replaced is left as it was.
int dos_discard_replacement(const char* temp_path);
// Removes every file of dos_create_replacement still being written (for a
// signal handler: async-signal-safe).
void dos_remove_unfinished();
// Removes the temporary files ("~TKnnnnn.TMP") in a directory that no
// process holds open: those a killed run left.  The number removed.
int dos_remove_stale_temporaries(const char* directory);

// Date and time stamps.  The DOS packed form (local time), plus the exact
// host stamp so that a copy can keep a stamp to the nanosecond: setting a
// stamp uses the exact stamp when the packed fields are those of it, else the
// packed fields.
struct DosFileTime {
  uint16_t date;  // bits 15-9 year-1980, 8-5 month, 4-0 day
  uint16_t time;  // bits 15-11 hour, 10-5 minute, 4-0 seconds/2
  int64_t host_sec;
  int64_t host_nsec;
};
int dos_get_file_time(int handle, DosFileTime* stamp);
int dos_set_file_time(int handle, const DosFileTime* stamp);

// Directory search with DOS wildcards (name and extension matched
// separately) and an attribute filter: normal files are always found, hidden
// and directory entries only when their bits are asked for.  Entries come in
// byte order of their host names ("." and ".." first, found in directories
// below a drive's root when directories are asked for); names are reported
// upper-cased.  A name that is not an 8.3 name is found by its long name and
// by its alias ("LONGFI~1.TEX"), which also opens it.  The end of the entries
// (or no entry at all) is -1 with DOSERR_NO_MORE_FILES, and releases the
// search; dos_find_close releases a search left before its end.
struct DosFind {
  char name[13];  // the 8.3 name, or the alias of a long name
  char long_name[260];
  unsigned attrib;
  uint32_t size;
  DosFileTime stamp;
  void* state;  // owned by the layer; dos_find_close releases it
};
int dos_find_first(const char* pattern, unsigned attrib, DosFind* find);  // 0 or -1
int dos_find_next(DosFind* find);                                         // 0 or -1 (18 at end)
void dos_find_close(DosFind* find);

// Drives and current directories.  Drive numbers: 1 = A: ... 26 = Z:.
int dos_get_drive();           // current drive, 1-based
int dos_set_drive(int drive);  // 0 or -1 (unmapped)
bool dos_drive_mapped(int drive);
// "C:\WORK" (no final backslash but at a root); drive 0 is the current one;
// 0 or -1.
int dos_get_cwd(int drive, char* buffer, size_t size);
int dos_chdir(const char* path);  // changes the current directory of the path's drive
int dos_mapped_drives(char* letters, size_t size);  // "CYZ", 0-terminated; returns count

// Host mapping, for the host-option parsing and for tools that reach host
// directories through a drive letter of their own.
// host_dir null or "" unmaps; -1 when host_dir is no existing directory.  The
// drive's current directory becomes its root.
int dos_map_drive(char letter, const char* host_dir);
// The host path a DOS path names (components matched without regard to
// case, new trailing components lower-cased); 0 or -1 with the DOS error.
int dos_host_path(const char* dos_path, char* host_path, size_t size);
// The DOS path of a host path (longest mapped prefix, Z: otherwise).
int dos_path_of_host(const char* host_path, char* dos_path, size_t size);

// The global code page (DOS function 0x6601).
int dos_code_page();
// Sets the code page the layer reports and converts names with (host option
// --codepage); 0, or -1 when the layer has no table for it.
int dos_set_code_page(int code_page);
// A name in the active code page as Windows-1252 text, and back, for what the
// layer shows in its own dialogs; a character the other side lacks becomes '_'.
std::string dos_name_to_ansi(std::string_view oem);
std::string dos_name_from_ansi(std::string_view ansi);

// The operations a test can make fail (host/faults.h).
enum class DosOp { open, read, write, seek, lock, close, unlock };

}  // namespace host
