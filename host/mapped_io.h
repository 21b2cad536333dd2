// Positioned reads and writes served from shared file mappings.
//
// The record and index files of the store are read and written at offsets,
// a few hundred bytes or one 2048-byte node at a time, by many processes at
// once.  Where the file system keeps a MAP_SHARED mapping coherent with every
// other process's reads, writes and mappings (the local file systems ext2/3/4,
// xfs, btrfs and tmpfs, asked with fstatfs), the DOS layer copies those
// transfers from and to a mapping of the file instead of making a system call
// for each.  Everywhere else (network and FUSE file systems: NFS, SMB,
// GlusterFS mounts with direct I/O) every transfer stays a pread or pwrite.
//
// Usage (host/dos.cc, in its positioned transfers):
//   long got = host::mapped_read(fd, buffer, count, offset);
//   if (got < 0) got = ... pread ...;         // not served: the system call
//   long put = host::mapped_write(fd, buffer, count, offset);
//   if (put < 0) { ... pwrite ...; host::mapped_extended(fd, offset + done); }
//   host::mapped_forget(fd);               // before the descriptor is closed
//
// The mode: TRAVKIT_MAPPED_IO=auto|on|off (read at first use), or
// set_mapped_io() (the host option --mapped-io, which wins): auto maps on the
// local file systems above, on maps wherever the system lets a file be
// mapped, off never maps.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace host {

enum class MappedIo { automatic, on, off };

void set_mapped_io(MappedIo mode);
MappedIo mapped_io();
// Parses "auto", "on" or "off"; false for anything else.
bool parse_mapped_io(const char* text, MappedIo* mode);
// True for the file systems (statfs f_type) on which auto maps.
bool mapped_io_coherent_file_system(long type);

// The bytes of [offset, offset + count) copied into out from the file's
// mapping: count, or fewer at the end of the file (0 at or beyond it).
// -1 when the transfer is not served from a mapping (the caller makes the
// system call): the file is not mapped (yet, or never), a block is not
// worth mapping yet, or the file was cut short under the mapping.
long mapped_read(int fd, void* out, size_t count, off_t offset);
// mapped_read that may leave the bytes where they lie: when [offset, offset
// + count) is served from the mapping, lies wholly inside the file and
// within one window, *in_place points at it there, else at out (where any
// bytes were copied).  The bytes in place change as the file changes: the
// caller holds what keeps writers out (a lock) while it reads them.  The
// pointer stays valid until the descriptor's mapping is dropped
// (mapped_forget); a block given back meanwhile is mapped again when read.
// A file cut short under a pointer in use (by a program that ignores the
// locks) reads zeros there from then on, and mapped_pages_lost() moves on:
// the caller that sees it move treats what it read as a short read.
long mapped_read_in_place(int fd, void* out, size_t count, off_t offset, const void** in_place);
// Pages that were gone under a pointer in use (above), over the process's life.
long mapped_pages_lost();
// The same for a write: count when every byte went into the mapping (and
// the file's modification time moved as a write moves it), -1 when the
// caller must write (beyond the end of the file as last seen, a file cut
// short since, a block not worth mapping, a file that is not mapped or not
// mapped for writing, or a page the file system could not give).
long mapped_write(int fd, const void* in, size_t count, off_t offset);
// The file now holds at least `end` bytes (a write through the descriptor).
void mapped_extended(int fd, off_t end);
// The file was set to `size` bytes through the descriptor.
void mapped_resized(int fd, off_t size);
// Drops the descriptor's mapping; called before the descriptor is closed.
void mapped_forget(int fd);
// System calls the mappings made (decisions, mappings, blocks given back,
// sizes, time stamps).
long mapped_host_calls();
// Of those, the time stamps set: one a tick of the clock and file, so how
// many an operation makes depends on when it runs, not on what it does.
long mapped_stamp_calls();

}  // namespace host
