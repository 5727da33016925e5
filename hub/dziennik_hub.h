// The hub's log lines, stamped with the local time, go to the process's log (files/dziennik.h):
// a bounded queue and a writer thread of its own, so a stalled stderr (a full pipe, a journal
// that does not read) never holds the hub's work; what finds the queue full is counted and
// said when writing works again.
#pragma once

#include <string>

namespace qd72::hub {

// "2026-12-15 09:30:00 linia" on stderr. Any thread.
void dziennik(std::string linia);
// Writes what waits, a second at most (a reader that does not read is left to the exit).
void zamknijDziennik();

}  // namespace qd72::hub
