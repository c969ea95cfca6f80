// Between the SI store and its sender thread.
#pragma once

// Blocks while the store holds no table (an empty store needs no tick);
// true when it had to wait.
bool SSD_WaitForTables();
