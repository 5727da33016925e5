// The hub's log lines go through this one function, so that they can move to the shared
// non-blocking log once it exists. A line is handed to a writer thread through a bounded
// queue: a stalled stderr (a full pipe, a journal that does not read) never holds the hub's
// work; lines that find the queue full are counted and the count is written when it has room.
#pragma once

#include <string>

namespace qd72::hub {

// "2026-12-15 09:30:00 linia" on stderr. Any thread.
void dziennik(std::string linia);
// Writes what waits (at most about a second) and stops the writer; later lines go straight.
void zamknijDziennik();

}  // namespace qd72::hub
