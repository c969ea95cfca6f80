// Named-pipe operations. Carried beside the remux; nothing calls them.
#pragma once

// Replaces whatever is at `path` (a card path) by a named pipe with mode
// 0644; 0 or -1.
int IBUF_CreateFifo(const char *path);
// Opens the pipe at `path` for reading and writing (created, append) and asks
// for a 4 MiB pipe; the descriptor, -1, or -2 for a null path.
int IBUF_OpenFifoForWrite(const char *path);
