// Writing the card's files so that a power cut never leaves half of one.
#pragma once

#include <stddef.h>

#include <string>

// Writes all `length` bytes, resuming after interruptions and short writes.
// False on failure with errno set (ENOSPC when the device took nothing).
bool ZK_WriteAll(int fd, const void *data, size_t length);

// Appends `length` bytes to the file open as `fd` (with O_APPEND) as one
// piece: when the device takes only a part of them (full, or a file-size
// limit), the file is cut back to its size before, so that it never ends in
// a part of a record. Writers of one file through this function take turns,
// in this process and in others. False on failure with errno set.
bool ZK_AppendWhole(int fd, const void *data, size_t length);

// Replaces the file at `path` (a path on this machine, already through
// ZK_Path) with `data`: a temporary file beside it, synced, renamed over the
// old one, and the directory synced. A reader sees the old file or the new
// one, never a part. Returns 0, or the errno of the step that failed (the
// old file is then untouched and the temporary file removed); `opened`, when
// given, tells whether the temporary file could be created at all.
int ZK_ReplaceFile(const std::string &path, const void *data, size_t length, bool *opened = nullptr);

// Syncs the directory holding `path`, so that a rename in it is on flash.
void ZK_SyncDirectoryOf(const std::string &path);
