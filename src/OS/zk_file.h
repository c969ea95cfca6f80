// Writing the card's files so that a power cut never leaves half of one.
#pragma once

#include <stddef.h>

#include <string>

// Writes all `length` bytes, resuming after interruptions and short writes.
// False on failure with errno set (ENOSPC when the device took nothing).
bool ZK_WriteAll(int fd, const void *data, size_t length);

// Replaces the file at `path` (a path on this machine, already through
// ZK_Path) with `data`: a temporary file beside it, synced, renamed over the
// old one, and the directory synced. A reader sees the old file or the new
// one, never a part. Returns 0, or the errno of the step that failed (the
// old file is then untouched and the temporary file removed); `opened`, when
// given, tells whether the temporary file could be created at all.
int ZK_ReplaceFile(const std::string &path, const void *data, size_t length, bool *opened = nullptr);

// Syncs the directory holding `path`, so that a rename in it is on flash.
void ZK_SyncDirectoryOf(const std::string &path);
